/*
 * Runs the converter as a child process and gives tests its exit code and output. The program is
 * either the binary of this build or one named by an environment variable, possibly behind a
 * launcher, and that choice is made once per test process. Output of a Windows program has its
 * line ends converted, so the same expected text serves both kinds. Tests can then take off the
 * banner and compare only what follows.
 */
#include "tests/support/run_binary.h"

#include <cstdlib>
#include <sstream>

#include "system/processes.h"

namespace kestro::testing {

Program native_program() { return {{}, KESTRO_BINARY, false}; }

const Program& program_under_test() {
  // Set on the first call, so later changes to the variable have no effect. The last word is the
  // binary and those before it the launcher: "wine kestro.exe" gives the launcher wine. Words are
  // split at white space, so a path containing spaces does not work here.
  static const Program program = [] {
    const char* words = std::getenv("KESTRO_TEST_PROGRAM");
    Program named;
    std::istringstream split(words != nullptr ? words : "");
    for (std::string word; split >> word;) named.launcher.push_back(word);
    if (named.launcher.empty()) return native_program();
    named.binary = named.launcher.back();
    named.launcher.pop_back();
    named.windows = named.binary.size() > 4 && named.binary.compare(named.binary.size() - 4, 4, ".exe") == 0;
    return named;
  }();
  return program;
}

std::string kestro_binary() { return program_under_test().binary; }

// Converts only if every line end is CR LF. A single lone CR or LF returns the whole text
// untouched, so the wrong line end shows up in the test's comparison.
std::string posix_line_ends(const std::string& windows_text) {
  std::string text;
  for (std::size_t i = 0; i < windows_text.size(); ++i) {
    const bool cr_lf = windows_text[i] == '\r' && i + 1 < windows_text.size() && windows_text[i + 1] == '\n';
    const bool lone_lf = windows_text[i] == '\n' && (i == 0 || windows_text[i - 1] != '\r');
    if ((windows_text[i] == '\r' && !cr_lf) || lone_lf) return windows_text;
    // Drops the CR of a pair; its LF is added on the next turn.
    if (!cr_lf) text += windows_text[i];
  }
  return text;
}

std::string expected_banner() {
  auto line = [](const std::string& left, const std::string& bar, const std::string& right) {
    std::string text = left;
    for (int i = 0; i < 70; ++i) text += bar;
    return text + right + "\n";
  };
  // `indent` and the text together must not exceed 70, because the padding is an unsigned count.
  // It is counted in bytes, so the text has to be ASCII for the right border to line up.
  auto text_line = [](int indent, const std::string& text) {
    return "\u2551" + std::string(indent, ' ') + text + std::string(70 - indent - text.size(), ' ') + "\u2551\n";
  };
  return "\n" + line("\u2554", "\u2550", "\u2557") + text_line(29, "KESTRO 1.01") +
         line("\u255f", "\u2500", "\u2562") +
         text_line(1, "Music convertor: Pro Tracker 3 (ZX Spectrum) -> Impulse Tracker (PC)") +
         text_line(1, "Turns AY-chip songs into IT patterns: notes, volumes, effects, flow") +
         text_line(1, "Samples: bring your own, or /s adds ones that sound like the AY chip") +
         line("\u255a", "\u2550", "\u255d") + "\n";
}

// Without the exact banner the full output is kept behind a marker, so a comparison fails and
// still shows what was printed.
std::string RunResult::after_banner() const {
  const std::string banner = expected_banner();
  if (output.compare(0, banner.size(), banner) != 0) return "<no banner>" + output;
  return output.substr(banner.size());
}

RunResult run_kestro(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     int timeout_seconds) {
  return run_program(program_under_test(), arguments, directory, timeout_seconds);
}

RunResult run_program(const Program& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, int timeout_seconds) {
  std::vector<std::string> words(program.launcher.begin(), program.launcher.end());
  words.push_back(program.binary);
  words.insert(words.end(), arguments.begin(), arguments.end());
  // run_to_end takes the program apart from its arguments. With a launcher, that program is the
  // launcher and the binary becomes its first argument.
  const std::string first = words.front();
  words.erase(words.begin());

  system::ChildSetup setup;
  setup.folder = directory.string();
  setup.errors = system::Output::inherited;  // a sanitizer's report stands in the test's log
  system::Finished finished = system::run_to_end(first, words, setup, timeout_seconds);
  // kestro prints its banner before anything can fail, so a run through a
  // launcher that ends non-zero having printed nothing never reached it: wine
  // now and then fails to start a program on a loaded machine. Such a start
  // is tried again; a kestro that fails that way twice more still fails.
  for (int retry = 0; retry < 2 && !program.launcher.empty() && finished.started && !finished.timed_out &&
                      finished.exit_code != 0 && finished.printed.empty();
       ++retry) {
    finished = system::run_to_end(first, words, setup, timeout_seconds);
  }

  // A run that timed out or was ended by a signal gets no exit code assigned below, so the field
  // keeps its initial value.
  RunResult result;
  // As a shell has it: 127 for a program that cannot be started.
  if (!finished.started) result.exit_code = 127;
  else if (!finished.timed_out && finished.signal == 0) result.exit_code = finished.exit_code;
  result.output = finished.printed;
  if (program.windows) result.output = posix_line_ends(result.output);
  return result;
}

}  // namespace kestro::testing
