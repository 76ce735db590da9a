#include "driver/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/console.h"
#include "driver/failure.h"
#include "driver/messages.h"

namespace kestro {
namespace {

bool is_rooted(const char* path) { return path[0] == '/'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares `count` bytes, the letters a..z equal to A..Z.
bool equal_ignoring_case(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool same_text(const char* p, const char* q) {
  const std::size_t length = std::strlen(p);
  return length == std::strlen(q) && equal_ignoring_case(p, q, length);
}

// Rooted path A against relative path R read from the start directory D:
// A must be D, a separator and R. A root D ends with its own separator.
bool rooted_is_start_plus_relative(const char* a, const char* r, const char* d) {
  const std::size_t a_length = std::strlen(a), r_length = std::strlen(r), d_length = std::strlen(d);
  const bool d_is_root = d_length > 0 && d[d_length - 1] == '/';
  const std::size_t separator = d_is_root ? 0 : 1;
  if (a_length != d_length + separator + r_length) return false;
  if (!equal_ignoring_case(a, d, d_length)) return false;
  if (!d_is_root && a[d_length] != '/') return false;
  return equal_ignoring_case(a + d_length + separator, r, r_length);
}

bool textually_same(const char* p, const char* q, const char* start) {
  if (is_rooted(p) == is_rooted(q)) return same_text(p, q);
  return is_rooted(p) ? rooted_is_start_plus_relative(p, q, start)
                      : rooted_is_start_plus_relative(q, p, start);
}

// The real path of the path's directory joined with its last component; the
// component itself is not followed, so a file that does not exist yet has a
// resolved name too. False when the directory cannot be resolved.
bool resolve_name(const char* path, char (&resolved)[PATH_MAX]) {
  const char* slash = std::strrchr(path, '/');
  char directory[PATH_MAX];
  const char* name = path;
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof directory) return false;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    name = slash + 1;
  }
  char real_directory[PATH_MAX];
  if (realpath(directory, real_directory) == nullptr) return false;
  const std::size_t directory_length = std::strlen(real_directory);
  const bool needs_separator = real_directory[directory_length - 1] != '/';
  const std::size_t name_length = std::strlen(name);
  if (directory_length + (needs_separator ? 1 : 0) + name_length >= sizeof resolved) return false;
  std::memcpy(resolved, real_directory, directory_length);
  std::size_t at = directory_length;
  if (needs_separator) resolved[at++] = '/';
  std::memcpy(resolved + at, name, name_length + 1);
  return true;
}

bool same_resolved_name(const char* p, const char* q) {
  char resolved_p[PATH_MAX], resolved_q[PATH_MAX];
  return resolve_name(p, resolved_p) && resolve_name(q, resolved_q) &&
         std::strcmp(resolved_p, resolved_q) == 0;
}

// Symlinks and hard links: one existing file under two names.
bool same_existing_file(const char* p, const char* q) {
  struct stat sp, sq;
  return stat(p, &sp) == 0 && stat(q, &sq) == 0 && sp.st_dev == sq.st_dev && sp.st_ino == sq.st_ino;
}

[[noreturn]] void fail_open(const char* path, const char* mode) {
  console_printf(messages::cant_open, path, mode[0] == 'r' ? "read" : "write");
  end_run(1);
}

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

}  // namespace

void save_start_directory(StartDirectory& start) {
  if (getcwd(start.text, sizeof start.text) == nullptr) fail_with(messages::no_current_directory);
}

bool same_file(const char* p, const char* q, const StartDirectory& start) {
  return textually_same(p, q, start.text) || same_resolved_name(p, q) || same_existing_file(p, q);
}

std::FILE* checked_open(const char* path, const char* mode) {
  std::FILE* file = mode[0] == 'r' ? open_for_reading(path) : std::fopen(path, mode);
  if (file == nullptr) fail_open(path, mode);
  return file;
}

}  // namespace kestro
