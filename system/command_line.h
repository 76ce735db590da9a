// The command line: the program's arguments after its name, as UTF-8.
#pragma once

namespace kestro::system {

// On POSIX they are argv as given; on Windows they are read from the UTF-16
// command line (GetCommandLineW), since argv holds them in the ANSI code
// page. They live for the length of the program; no heap.
struct Arguments {
  int count;
  const char* const* values;
};
Arguments command_line_arguments(int argc, char** argv);

}  // namespace kestro::system
