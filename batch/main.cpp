// kestro-batch [options] [kestro options] SOURCE TARGET
#include <cstdio>

#include "batch/batch.h"
#include "driver/process.h"

int main(int argc, char** argv) {
  const int exit_code = kestro::batch::run_batch(kestro::process::command_line_arguments(argc, argv));
  std::fflush(stdout);
  return exit_code;
}
