// The run's console text: the banner and every message go to standard output
// through here, written by the system layer (system/console.h).
#pragma once

#include <cstdio>

namespace kestro {

// Where console text goes; standard output unless a harness redirects it.
void set_console(std::FILE* stream);

void console_print(const char* text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestro
