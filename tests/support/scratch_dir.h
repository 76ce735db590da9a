// Scratch directories and whole-file reads and writes for tests, on every
// platform the tests build for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"

namespace kestro::testing {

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

// The ".pt3" files directly in `folder`, sorted by name.
std::vector<std::filesystem::path> pt3_files_in(const std::filesystem::path& folder);

}  // namespace kestro::testing
