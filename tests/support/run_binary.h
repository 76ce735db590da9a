// Runs the real kestro binary in a scratch directory and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"
#include "tests/support/scratch_dir.h"

namespace kestro::testing {

// A kestro program the tests can start: a binary and the words that start it.
struct Program {
  std::vector<std::string> launcher;  // before the binary, e.g. {"wine"}; empty: run it directly
  std::string binary;
  bool windows = false;  // a Windows build (".exe"): its console lines end in CR LF
};

// The kestro built beside the tests.
Program native_program();

// The program the tests run: the native one, unless the environment names
// another in KESTRO_TEST_PROGRAM: words separated by spaces, the last the
// binary, those before it its launcher ("wine /path/kestro.exe").
const Program& program_under_test();
inline bool testing_windows_build() { return program_under_test().windows; }

// Path of the kestro binary under test.
std::string kestro_binary();

// The banner exactly as the program prints it.
std::string expected_banner();

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  std::string output;  // all of standard output; a Windows build's CR LF line ends read as LF
  std::string after_banner() const;  // output with the leading banner removed
};

// Runs `program` with `arguments` in `directory`; standard error is not
// captured (the program prints nothing there). Killed after `timeout_seconds`.
RunResult run_program(const Program& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, int timeout_seconds = 30);

// The same with the program under test.
RunResult run_kestro(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     int timeout_seconds = 30);

// Console text of a Windows build in the form the POSIX build prints it: when
// every line end is CR LF and no other CR occurs, the CRs are dropped; any
// other text is returned as it came, so that a comparison shows the stray
// line end.
std::string posix_line_ends(const std::string& windows_text);


// The messages, for expectations.
inline constexpr char bad_module_message[] = "\nIncorrect pt3-file!\n\n";
inline std::string converting(const std::string& pt3_file) { return "Converting: " + pt3_file + "  "; }

}  // namespace kestro::testing
