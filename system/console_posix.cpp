// The console on POSIX systems: the terminal takes UTF-8 as it is.
#include <sys/ioctl.h>
#include <unistd.h>

#include "system/console.h"

namespace kestro::system {

void console_puts(std::FILE* stream, const char* text) { std::fputs(text, stream); }

void console_vprintf(std::FILE* stream, const char* format, std::va_list args) { std::vfprintf(stream, format, args); }

ConsoleSession::ConsoleSession(ConsoleUse) {}
ConsoleSession::~ConsoleSession() = default;

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int terminal_width() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace kestro::system
