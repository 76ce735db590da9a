// kestro.exe {options} pt3-file it-file {text-file}
#include <cstdio>

#include "driver/platform.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  const kestro::ConsoleSession console;
  const kestro::Arguments arguments = kestro::command_line_arguments(argc, argv);
  const int exit_code = kestro::run_kestro(arguments.count, arguments.values);
  std::fflush(stdout);
  return exit_code;
}
