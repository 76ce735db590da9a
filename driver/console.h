// The console: the banner and every message go to standard output.
#pragma once

#include <cstdio>

namespace kestro {

// Where console text goes; standard output unless a harness redirects it.
void set_console(std::FILE* stream);

void console_print(const char* text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The 7-line box framed by blank lines, as UTF-8 box-drawing characters.
void print_banner();

}  // namespace kestro
