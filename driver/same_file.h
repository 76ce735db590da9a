// The file names of kestro's command line: the start directory and the
// same-file test.
//
// A rooted path (beginning with "/" on POSIX, drive-prefixed on Windows)
// names its file from a root; every other path is relative to the start
// directory. The process never changes its current directory, so a path is
// opened as typed.
#pragma once

#include "system/names.h"

namespace kestro {

// The process's current directory, taken once before any file is opened:
// a root ("/", "C:\") ends with its separator, any other directory has none
// at the end.
struct StartDirectory {
  char text[system::path_bytes];
};

// Fills `start`; ends the run with "Error: can't get current directory!"
// when the system cannot report it.
void save_start_directory(StartDirectory& start);

// True when the two paths as typed name one file: textually (letters a..z
// compared ignoring case, separators alike, a relative path read from the
// start directory), by the files they write to (every link followed, even to
// a file not yet made: "dl.txt" a link to "dl.it" matches "dl.it"), compared
// textually and as full names (so "a.it" and "./a.it" match before either
// exists), or as one existing file reached through links or other names.
bool same_file(const char* p, const char* q, const StartDirectory& start);

// True when `path` is an existing regular file that begins with a PT3
// signature: a module no output may be written over.
bool holds_pt3_module(const char* path);

}  // namespace kestro
