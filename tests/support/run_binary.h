// Runs the real kestro binary in a scratch directory and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"

namespace kestro::testing {

// Path of the kestro binary under test.
std::string kestro_binary();

// The banner exactly as the program prints it.
std::string expected_banner();

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  std::string output;  // all of standard output
  std::string after_banner() const;  // output with the leading banner removed
};

// Runs kestro with `arguments` in `directory`; standard error is not
// captured (the program prints nothing there). Killed after `timeout_seconds`.
RunResult run_kestro(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     int timeout_seconds = 30);

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

// The messages, for expectations.
inline constexpr char bad_module_message[] = "\nIncorrect pt3-file!\n\n";
inline std::string converting(const std::string& pt3_file) { return "Converting: " + pt3_file + "  "; }

}  // namespace kestro::testing
