// Writes the demo song: make_demo demo/demo.pt3
#include <cstdio>
#include <exception>

#include "demo/demo_module.h"
#include "tests/support/run_binary.h"

// Builds the song in memory and writes it to the given path, returning 2 for a wrong argument
// count and 1 when either step throws a std::exception.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo output.pt3\n");
    return 2;
  }
  try {
    kestro::testing::write_file(argv[1], kestro::demo::demo_module());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_demo: %s\n", error.what());
    return 1;
  }
  return 0;
}
