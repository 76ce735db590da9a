// The platform interface on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/platform.h"

namespace kestro {
namespace {

static_assert(path_bytes >= PATH_MAX, "the start directory holds any directory getcwd gives");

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

}  // namespace

bool is_separator(char c) { return c == '/'; }

bool is_rooted(const char* path) { return path[0] == '/'; }

bool current_directory(char (&text)[path_bytes]) { return getcwd(text, sizeof text) != nullptr; }

bool same_resolved_name(const char* p, const char* q) {
  char resolved_p[PATH_MAX], resolved_q[PATH_MAX];
  return resolve_name(p, resolved_p) && resolve_name(q, resolved_q) && std::strcmp(resolved_p, resolved_q) == 0;
}

// Symlinks and hard links: one existing file under two names.
bool same_existing_file(const char* p, const char* q) {
  struct stat sp, sq;
  return stat(p, &sp) == 0 && stat(q, &sq) == 0 && sp.st_dev == sq.st_dev && sp.st_ino == sq.st_ino;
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

std::FILE* open_for_writing(const char* path) { return std::fopen(path, "wb"); }

Arguments command_line_arguments(int argc, char** argv) { return {argc - 1, argv + 1}; }

void console_puts(std::FILE* stream, const char* text) { std::fputs(text, stream); }

void console_vprintf(std::FILE* stream, const char* format, std::va_list args) { std::vfprintf(stream, format, args); }

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

}  // namespace kestro
