// The platform interface in a web page (WebAssembly, built with Emscripten).
// The run's files live in Emscripten's in-memory file system, which the page
// fills before a run and reads back after it (web/kestro_wasm.h): no disk,
// no links, no devices or pipes, and no console to set up; the console text
// goes to the stream the page's entry hands to set_console. The in-memory
// file system answers getcwd, stat and fopen as POSIX does, so names are read
// as POSIX names; only their resolving is done by text, since nothing in it
// can be a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/platform.h"

namespace kestro {
namespace {

// `path` made absolute from the current directory, with "." and ".." parts
// and repeated separators taken out. False when it does not fit.
bool absolute_name(const char* path, char (&name)[path_bytes]) {
  std::size_t length = 0;
  if (!is_rooted(path)) {
    if (!current_directory(name)) return false;
    length = std::strlen(name);
  }
  for (const char* part = path; *part != '\0';) {
    const char* end = std::strchr(part, '/');
    const std::size_t part_length = end != nullptr ? static_cast<std::size_t>(end - part) : std::strlen(part);
    if (part_length == 2 && part[0] == '.' && part[1] == '.') {
      while (length > 0 && name[--length] != '/') {
      }
    } else if (part_length > 0 && !(part_length == 1 && part[0] == '.')) {
      if (length + 1 + part_length >= path_bytes) return false;
      if (length == 0 || name[length - 1] != '/') name[length++] = '/';
      std::memcpy(name + length, part, part_length);
      length += part_length;
    }
    part += part_length + (end != nullptr ? 1 : 0);
  }
  if (length == 0) name[length++] = '/';
  name[length] = '\0';
  return true;
}

char name_p[path_bytes], name_q[path_bytes];  // one comparison at a time, off the stack

}  // namespace

bool is_separator(char c) { return c == '/'; }

bool is_rooted(const char* path) { return path[0] == '/'; }

bool current_directory(char (&text)[path_bytes]) { return getcwd(text, sizeof text) != nullptr; }

bool same_resolved_name(const char* p, const char* q) {
  return absolute_name(p, name_p) && absolute_name(q, name_q) && std::strcmp(name_p, name_q) == 0;
}

bool same_existing_file(const char* p, const char* q) {
  struct stat sp, sq;
  return stat(p, &sp) == 0 && stat(q, &sq) == 0 && sp.st_ino == sq.st_ino;
}

// Regular files only: a folder of the file set reads as an error. Nothing in
// memory can keep a reader waiting.
std::FILE* open_for_reading(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  return std::fopen(path, "rb");
}

std::FILE* open_for_writing(const char* path) { return std::fopen(path, "wb"); }

Arguments command_line_arguments(int argc, char** argv) { return {argc - 1, argv + 1}; }

void console_puts(std::FILE* stream, const char* text) { std::fputs(text, stream); }

void console_vprintf(std::FILE* stream, const char* format, std::va_list args) { std::vfprintf(stream, format, args); }

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

}  // namespace kestro
