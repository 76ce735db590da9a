// Folders on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "system/folders.h"

namespace kestro::system {
namespace {

// A kind is settled by stat calls once links are followed. Listing reads the open folder name by
// name and looks each one up relative to its descriptor; creation climbs to the nearest existing
// folder, then makes the missing ones on the way down.
EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::other;
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const int dir_fd = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        error = std::strerror(errno);
        closedir(dir);
        return false;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    FolderEntry found{entry->d_name, EntryKind::missing, false};
    struct stat status;
    // The name itself first, then a link's target: a link that leads nowhere stays `missing` with
    // `is_link` set.
    if (fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      found.is_link = S_ISLNK(status.st_mode);
      if (!found.is_link) {
        found.kind = kind_of(status.st_mode);
      } else if (fstatat(dir_fd, entry->d_name, &status, 0) == 0) {
        found.kind = kind_of(status.st_mode);
      }
    }
    entries.push_back(std::move(found));
  }
  closedir(dir);
  return true;
}

bool is_folder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_folders(const std::string& path, std::string& error) {
  if (is_folder(path)) return true;
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), error)) return false;
  // A folder already there counts as made: another process may have been quicker, or for "a/b/"
  // the call for "a/b" has just made it.
  if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_folder(path))) return true;
  error = std::strerror(errno);
  return false;
}

}  // namespace kestro::system
