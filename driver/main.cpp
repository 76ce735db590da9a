// kestro.exe {options} pt3-file it-file {text-file}
#include <cstdio>

#include "driver/run.h"
#include "system/command_line.h"
#include "system/console.h"

// Runs the converter inside a console session and flushes standard output before returning, so
// buffered text goes out while the session still exists.
int main(int argc, char** argv) {
  const kestro::system::ConsoleSession console;
  const kestro::system::Arguments arguments = kestro::system::command_line_arguments(argc, argv);
  const int exit_code = kestro::run_kestro(arguments.count, arguments.values);
  std::fflush(stdout);
  return exit_code;
}
