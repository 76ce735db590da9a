// kestro-batch [options] [kestro options] SOURCE TARGET
#include <cstdio>

#include <string>
#include <vector>

#include "batch/batch.h"
#include "system/command_line.h"

int main(int argc, char** argv) {
  const kestro::system::Arguments arguments = kestro::system::command_line_arguments(argc, argv);
  // The arguments come as a start and a count and are copied into strings; the run's result
  // becomes the exit code of the process.
  const int exit_code = kestro::batch::run_batch(
      std::vector<std::string>(arguments.values, arguments.values + arguments.count));
  std::fflush(stdout);
  return exit_code;
}
