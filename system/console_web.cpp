// The console in a web page (WebAssembly, built with Emscripten): there is
// none. A run's console text goes to the stream the page's entry handed to
// set_console (web/kestro_wasm.cpp), byte for byte; there is no terminal and
// no session to set up.
//
// The rest of the web platform is POSIX: the run's files live in Emscripten's
// in-memory file system, which answers open, stat, realpath and getcwd as a
// POSIX system does, so names, files, folders and the command line use their
// POSIX files unchanged. A page starts no processes: the web build has none.
#include "system/console.h"

namespace kestro::system {

void console_puts(std::FILE* stream, const char* text) { std::fputs(text, stream); }

void console_vprintf(std::FILE* stream, const char* format, std::va_list args) { std::vfprintf(stream, format, args); }

ConsoleSession::ConsoleSession(ConsoleUse) {}
ConsoleSession::~ConsoleSession() = default;

bool output_is_terminal() { return false; }

int terminal_width() { return 80; }

}  // namespace kestro::system
