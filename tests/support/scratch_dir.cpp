/*
 * Gives each test its own directory on disk and moves whole byte strings in and out of files. A
 * ScratchDir claims a new randomly named directory when constructed and deletes the whole tree
 * when destroyed, so paths built from it are valid only while it lives. Failures to create, write
 * or open are thrown as std::runtime_error, while cleanup swallows its errors.
 */
#include "tests/support/scratch_dir.h"

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kestro::testing {

ScratchDir::ScratchDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kestro-test-%08x", static_cast<unsigned>(random()));
    path_ = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    // True only when this call made the directory. A name already taken gives false and another
    // try, so two test processes never share one.
    if (std::filesystem::create_directory(path_, error)) return;
  }
  throw std::runtime_error("no scratch directory under " + std::filesystem::temp_directory_path().string());
}

ScratchDir::~ScratchDir() {
  // The error_code overloads keep filesystem failures from throwing out of a destructor.
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> pt3_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".pt3") files.push_back(entry.path());
  }
  // Directory iteration order is unspecified; sorting makes it repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kestro::testing
