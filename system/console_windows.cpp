// The console on Windows.
#include <cstring>

#include "system/console.h"
#include "system/wide_windows.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kestro::system {
namespace {

// What the console had before the session, put back by the session's end
// or, when Ctrl+C or Ctrl+Break ends the run, by the handler below (the
// system calls it on a thread of its own, so it cannot be handed the
// session). 0: no code page to put back.
UINT saved_output_code_page = 0;
DWORD saved_console_mode = 0;
bool console_mode_saved = false;

BOOL WINAPI restore_code_page_on_break(DWORD) {
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
  return FALSE;  // the next handler, or the default one that ends the process
}

bool is_the_console(std::FILE* stream) {
  DWORD mode;
  return stream == stdout && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// To the console as it is, each "\n" as CR LF, as the C runtime's text mode
// writes it into a file.
void write_to_console(const char* text, std::size_t length) {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written;
  while (length > 0) {
    const char* line_end = static_cast<const char*>(std::memchr(text, '\n', length));
    const std::size_t before = line_end != nullptr ? static_cast<std::size_t>(line_end - text) : length;
    if (before > 0) WriteFile(console, text, static_cast<DWORD>(before), &written, nullptr);
    if (line_end == nullptr) return;
    WriteFile(console, "\r\n", 2, &written, nullptr);
    text += before + 1;
    length -= before + 1;
  }
}

}  // namespace

void console_puts(std::FILE* stream, const char* text) {
  if (!is_the_console(stream)) {
    std::fputs(text, stream);
    return;
  }
  std::fflush(stream);
  write_to_console(text, std::strlen(text));
}

void console_vprintf(std::FILE* stream, const char* format, std::va_list args) {
  if (!is_the_console(stream)) {
    std::vfprintf(stream, format, args);
    return;
  }
  // Room for any message: the longest command line in UTF-8 and the text around it.
  char text[4 * windows::wide_units + 1024];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  if (length < 0) return;
  std::fflush(stream);
  write_to_console(text, static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                        : sizeof text - 1);
}

ConsoleSession::ConsoleSession(ConsoleUse use) {
  const UINT current = GetConsoleOutputCP();  // 0: no console
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
    saved_output_code_page = current;
    SetConsoleCtrlHandler(restore_code_page_on_break, TRUE);
  }
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (use == ConsoleUse::progress_line && GetConsoleMode(output, &saved_console_mode)) {
    console_mode_saved = true;
    SetConsoleMode(output, saved_console_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

ConsoleSession::~ConsoleSession() {
  if (console_mode_saved) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_console_mode);
  console_mode_saved = false;
  if (saved_output_code_page == 0) return;
  SetConsoleCtrlHandler(restore_code_page_on_break, FALSE);
  SetConsoleOutputCP(saved_output_code_page);
  saved_output_code_page = 0;
}

bool output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &information)) {
    return information.srWindow.Right - information.srWindow.Left + 1;
  }
  return 80;
}

}  // namespace kestro::system
