#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kestro::testing {

Program native_program() { return {{}, KESTRO_BINARY, false}; }

const Program& program_under_test() {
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

std::string posix_line_ends(const std::string& windows_text) {
  std::string text;
  for (std::size_t i = 0; i < windows_text.size(); ++i) {
    const bool cr_lf = windows_text[i] == '\r' && i + 1 < windows_text.size() && windows_text[i + 1] == '\n';
    const bool lone_lf = windows_text[i] == '\n' && (i == 0 || windows_text[i - 1] != '\r');
    if ((windows_text[i] == '\r' && !cr_lf) || lone_lf) return windows_text;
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
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const std::string& word : program.launcher) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(program.binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd poll_fd{pipe_fds[0], POLLIN, 0};
    if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (program.windows) result.output = posix_line_ends(result.output);
  return result;
}

}  // namespace kestro::testing
