// The parts of names and paths that read the same on every platform.
#include "system/names.h"

namespace kestro::system {

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (is_separator(folder.back())) return folder + name;
  return folder + path_separator + name;
}

namespace {
// One at a time: the callers holding std::string run on one thread.
FullName scratch_name;
}  // namespace

bool full_name(const std::string& path, std::string& full) {
  if (!full_name(path.c_str(), scratch_name)) return false;
  full = scratch_name.text;
  return true;
}

bool existing_full_name(const std::string& path, std::string& full) {
  if (!full_name(path.c_str(), scratch_name) || scratch_name.missing != 0) return false;
  full = scratch_name.text;
  return true;
}

}  // namespace kestro::system
