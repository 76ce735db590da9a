// Folders on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "system/folders.h"

namespace kestro::system {
namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::other;
}

// The entries of an open directory stream, which is closed.
bool list_stream(DIR* dir, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  const int dir_fd = dirfd(dir);
  for (;;) {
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

bool failed(Reason& reason) {
  reason.text = std::strerror(errno);
  reason.not_found = errno == ENOENT;
  reason.no_free_descriptor = errno == EMFILE || errno == ENFILE;
  return false;
}

// Takes a descriptor of a directory for `folder`, with who it is.
bool hold(int fd, OpenFolder& folder, Reason& reason) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    failed(reason);
    close(fd);
    return false;
  }
  folder.descriptor = fd;
  folder.volume = status.st_dev;
  folder.index = status.st_ino;
  return true;
}

int open_directory_at(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// One part of a relative name at a time, from `at` on; `part` is left empty at the end.
bool next_part(const std::string& relative, std::size_t& at, std::string& part) {
  while (at < relative.size() && relative[at] == '/') ++at;
  const std::size_t end = relative.find('/', at);
  part = relative.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? relative.size() : end;
  return !part.empty();
}

bool open_parts(const OpenFolder& parent, const std::string& relative, bool make, OpenFolder& folder,
                Reason& reason) {
  int current = fcntl(static_cast<int>(parent.descriptor), F_DUPFD_CLOEXEC, 0);
  if (current < 0) return failed(reason);
  std::string part;
  for (std::size_t at = 0; next_part(relative, at, part);) {
    int next = open_directory_at(current, part.c_str());
    if (next < 0 && make && errno == ENOENT) {
      if (mkdirat(current, part.c_str(), 0777) == 0 || errno == EEXIST) next = open_directory_at(current, part.c_str());
    }
    if (next < 0 && make && errno == ENOTDIR) errno = EEXIST;  // a file stands where the folder must go
    if (next < 0) {
      failed(reason);
      close(current);
      return false;
    }
    close(current);
    current = next;
  }
  return hold(current, folder, reason);
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  return list_stream(dir, entries, error);
}

bool open_folder(const std::string& path, OpenFolder& folder, Reason& reason) {
  const int fd = open_directory_at(AT_FDCWD, path.c_str());
  return fd >= 0 ? hold(fd, folder, reason) : failed(reason);
}

bool open_folder_in(const OpenFolder& parent, const std::string& relative, OpenFolder& folder, Reason& reason) {
  return open_parts(parent, relative, false, folder, reason);
}

bool make_folders_in(const OpenFolder& parent, const std::string& relative, OpenFolder& folder, Reason& reason) {
  return open_parts(parent, relative, true, folder, reason);
}

void close_folder(OpenFolder& folder) {
  if (folder.descriptor >= 0) close(static_cast<int>(folder.descriptor));
  folder.descriptor = -1;
}

bool list_folder(const OpenFolder& folder, std::vector<FolderEntry>& entries, Reason& reason) {
  // A descriptor of its own, read from the start.
  const int fd = open_directory_at(static_cast<int>(folder.descriptor), ".");
  if (fd < 0) return failed(reason);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    failed(reason);
    close(fd);
    return false;
  }
  return list_stream(dir, entries, reason.text);
}

bool same_folder(const OpenFolder& a, const OpenFolder& b) { return a.volume == b.volume && a.index == b.index; }

bool folder_is_inside(const OpenFolder& folder, const OpenFolder& root) {
  if (same_folder(folder, root)) return true;
  int current = open_directory_at(static_cast<int>(folder.descriptor), "..");
  struct stat below{};
  below.st_dev = folder.volume;
  below.st_ino = folder.index;
  while (current >= 0) {
    struct stat status;
    if (fstat(current, &status) != 0 || (status.st_dev == below.st_dev && status.st_ino == below.st_ino)) break;
    if (status.st_dev == root.volume && status.st_ino == root.index) {
      close(current);
      return true;
    }
    below = status;
    const int parent = open_directory_at(current, "..");
    close(current);
    current = parent;
  }
  if (current >= 0) close(current);  // the top of the file system: its ".." is itself
  return false;
}

bool open_link_end(const OpenFolder& folder, const std::string& name, OpenFolder& end, std::string& end_name,
                   Reason& reason) {
  int current = fcntl(static_cast<int>(folder.descriptor), F_DUPFD_CLOEXEC, 0);
  if (current < 0) return failed(reason);
  end_name = name;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat status;
    char target[PATH_MAX];
    const ssize_t length = fstatat(current, end_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISLNK(status.st_mode)
                               ? readlinkat(current, end_name.c_str(), target, sizeof target - 1)
                               : -1;
    if (length < 0) return hold(current, end, reason);  // no link (or no file yet): the name is where it ends
    const std::string link(target, static_cast<std::size_t>(length));
    const std::size_t slash = link.find_last_of('/');
    std::string folder_part = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
    end_name = slash == std::string::npos ? link : link.substr(slash + 1);
    if (end_name.empty() || end_name == "." || end_name == "..") {
      // A link to a folder: the folder itself is where it ends.
      folder_part = link;
      end_name = ".";
    }
    const int next = open_directory_at(current, folder_part.c_str());
    close(current);
    if (next < 0) return failed(reason);
    current = next;
  }
  close(current);
  errno = ELOOP;
  return failed(reason);
}

bool is_folder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_folders(const std::string& path, std::string& error) {
  if (is_folder(path)) return true;
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), error)) return false;
  if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_folder(path))) return true;
  error = std::strerror(errno);
  return false;
}

}  // namespace kestro::system
