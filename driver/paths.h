// The file names of the command line: the start directory, the same-file
// test and opening.
//
// A path that begins with "/" is rooted (it names its file from the root, as
// a drive-prefixed path does on DOS); every other path is relative to the
// start directory. The process never changes its current directory, so a
// path is opened as typed.
#pragma once

#include <climits>
#include <cstdio>

namespace kestro {

// The process's current directory, taken once before any file is opened:
// "/" in the root, otherwise the directory with no "/" at the end.
struct StartDirectory {
  char text[PATH_MAX];
};

// Fills `start`; ends the run with "Error: can't get current directory!"
// when the system cannot report it.
void save_start_directory(StartDirectory& start);

// True when the two paths as typed name one file: textually (letters
// compared ignoring case, a relative path read from the start directory), by
// their resolved names (real directory and last component, so "a.it" and
// "./a.it" match before either exists), or as one existing file reached
// through links.
bool same_file(const char* p, const char* q, const StartDirectory& start);

// Opens a path as typed with mode "rb" or "wb". A path that cannot be opened,
// and for reading one that is not a regular file, ends the run with
// "\nCan't open file \"%s\" for %s!\n\n".
std::FILE* checked_open(const char* path, const char* mode);

}  // namespace kestro
