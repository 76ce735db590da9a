// What the system does differently on POSIX and on Windows, behind one
// interface: driver/platform_posix.cpp and driver/platform_windows.cpp
// implement it, and the build compiles the one for its target. Every name
// here is UTF-8 text, as the run holds it; the Windows side turns it into the
// system's UTF-16 at the call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace kestro {

// Room for the start directory the run holds, with its terminator.
inline constexpr std::size_t path_bytes = 4096;

// How a path is written.
//   POSIX: "/" separates; a path that begins with "/" is rooted.
//   Windows: "\" separates and "/" is taken as one too; a path of at least 3
//   characters whose second is ":" is drive-prefixed.
// Any other path is relative: the textual same-file rules read it from the
// start directory.
bool is_separator(char c);
bool is_rooted(const char* path);

// The current directory: "/" or "/home/user/music" on POSIX, "C:\" or
// "C:\MUSIC" (drive letter in capitals) on Windows; never a separator at the
// end except in a root. False when the system cannot report it or it does
// not fit in path_bytes.
bool current_directory(char (&text)[path_bytes]);

// Both names made absolute by the system's rules and compared as the file
// system compares names: POSIX resolves the directory's links and compares
// bytes; Windows makes the names full (GetFullPathNameW) and compares them
// ignoring case as Windows does. Neither file needs to exist.
bool same_resolved_name(const char* p, const char* q);

// Both names reach one existing file: same device and inode on POSIX, same
// volume serial number and file index on Windows (hard and symbolic links,
// junctions, short names, other drive letters for one directory).
bool same_existing_file(const char* p, const char* q);

// Opens a name as typed for binary reading, taking regular files only (on
// Windows: disk files, never a device, pipe or directory), and never waiting
// for a writer. nullptr when it cannot.
std::FILE* open_for_reading(const char* path);

// Opens a name as typed for binary writing, creating the file or emptying it.
// nullptr when it cannot.
std::FILE* open_for_writing(const char* path);

// The arguments after the program name, as UTF-8 text. On POSIX they are
// argv as given; on Windows they are read from the UTF-16 command line
// (GetCommandLineW), since argv holds them in the ANSI code page.
struct Arguments {
  int count;
  const char* const* values;
};
Arguments command_line_arguments(int argc, char** argv);

// Console text, written to `stream`. On POSIX it goes through the stream as
// it is. On Windows, when the stream is standard output and that is a
// console, it goes to the console itself (WriteFile), "\n" as CR LF, and the
// console shows its UTF-8 by the code page the session set; the C runtime
// would hand it over byte by byte as characters of its own locale (wine's
// does). Redirected, it goes through the stream, whose text mode writes "\n"
// as CR LF.
void console_puts(std::FILE* stream, const char* text);
void console_vprintf(std::FILE* stream, const char* format, std::va_list args);

// The console for the length of the run. On Windows it shows UTF-8 (output
// code page 65001) until the session ends or the run is broken off with
// Ctrl+C, when the previous code page is put back; on POSIX it does nothing.
// Console text ends its lines with "\n", which the Windows C runtime writes
// as CR LF on the console, into pipes and into redirected files alike.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
};

}  // namespace kestro
