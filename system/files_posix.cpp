// Files and identity on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/files.h"

namespace kestro::system {

// Reading takes regular files only: a directory reads as an error, and a FIFO
// or terminal could keep the run waiting for bytes that never come.
std::FILE* open_for_reading(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

std::FILE* open_for_writing(const char* path) { return std::fopen(path, "wb"); }

std::FILE* open_text_for_writing(const char* path) { return std::fopen(path, "w"); }

// Symlinks and hard links: one existing file under two names.
bool same_existing_file(const char* p, const char* q) {
  struct stat sp, sq;
  return stat(p, &sp) == 0 && stat(q, &sq) == 0 && sp.st_dev == sq.st_dev && sp.st_ino == sq.st_ino;
}

}  // namespace kestro::system
