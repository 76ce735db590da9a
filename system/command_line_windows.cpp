// The command line on Windows, read from its UTF-16 form.
#include "system/command_line.h"
#include "system/wide_windows.h"  // windows.h, before shellapi.h

#include <shellapi.h>

namespace kestro::system {
namespace {

using windows::wide_units;

// The command line as UTF-8, for the length of the run. The UTF-16 command
// line has at most 32767 units; a unit takes at most 3 bytes in UTF-8 (a
// surrogate pair, two units, takes 4) and each argument adds a terminator.
struct CommandLineText {
  char text[4 * wide_units];
  const char* values[wide_units];
};
CommandLineText command_line_text;

}  // namespace

Arguments command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argc - 1, argv + 1};
  CommandLineText& line = command_line_text;
  int used = 0, kept = 0;
  for (int i = 1; i < count && kept < wide_units; ++i) {
    const int bytes = windows::to_utf8(wide[i], -1, line.text + used, static_cast<int>(sizeof line.text) - used);
    if (bytes <= 0) break;
    line.values[kept++] = line.text + used;
    used += bytes;
  }
  LocalFree(wide);
  return {kept, line.values};
}

}  // namespace kestro::system
