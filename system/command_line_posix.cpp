// The command line on POSIX systems: argv holds the bytes as typed.
#include "system/command_line.h"

namespace kestro::system {

Arguments command_line_arguments(int argc, char** argv) { return {argc - 1, argv + 1}; }

}  // namespace kestro::system
