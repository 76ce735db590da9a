#include "base/console_text.h"

#include <cstdarg>

#include "system/console.h"

namespace kestro {
namespace {

std::FILE* console_stream = nullptr;  // nullptr: standard output

std::FILE* console() { return console_stream != nullptr ? console_stream : stdout; }

}  // namespace

void set_console(std::FILE* stream) { console_stream = stream; }

// All console text goes out through these two, which the platform writes.
void console_print(const char* text) { system::console_puts(console(), text); }

void console_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  system::console_vprintf(console(), format, args);
  va_end(args);
}

}  // namespace kestro
