// The console: text written to it as UTF-8, the session that makes it show
// UTF-8, and what a progress line needs to know of the terminal.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace kestro::system {

// Console text, written to `stream`. On POSIX it goes through the stream as
// it is. On Windows, when the stream is standard output and that is a
// console, it goes to the console itself (WriteFile), "\n" as CR LF, and the
// console shows its UTF-8 by the code page the session set; the C runtime
// would hand it over byte by byte as characters of its own locale (wine's
// does). Redirected, it goes through the stream, whose text mode writes "\n"
// as CR LF.
void console_puts(std::FILE* stream, const char* text);
void console_vprintf(std::FILE* stream, const char* format, std::va_list args);

// What a program asks of its console.
enum class ConsoleUse {
  text,           // lines of text
  progress_line,  // also a line redrawn in place with escape sequences
};

// The console for the length of a program's run. On Windows it shows UTF-8
// (output code page 65001) and, for a progress line, takes escape sequences
// (virtual terminal processing), until the session ends or the run is broken
// off with Ctrl+C, when the previous code page is put back; on POSIX it does
// nothing. Console text ends its lines with "\n", which the Windows C runtime
// writes as CR LF on the console, into pipes and into redirected files alike.
class ConsoleSession {
 public:
  explicit ConsoleSession(ConsoleUse use = ConsoleUse::text);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
};

// Standard output goes to a terminal (a console on Windows).
bool output_is_terminal();

// Columns of that terminal; 80 when it cannot be had.
int terminal_width();

}  // namespace kestro::system
