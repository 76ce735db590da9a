// kestro.exe {options} pt3-file it-file {text-file}
#include <cstdio>

#include "driver/run.h"

int main(int argc, char** argv) {
  const int exit_code = kestro::run_kestro(argc - 1, argv + 1);
  std::fflush(stdout);
  return exit_code;
}
