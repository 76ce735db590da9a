// Files and who they are: opening a file by its UTF-8 name, and the one
// identity rule that tells whether two names reach one file.
#pragma once

#include <cstdio>

namespace kestro::system {

// Opens a name as typed for binary reading, taking regular files only (on
// Windows: disk files, never a device, pipe or directory), and never waiting
// for a writer. nullptr when it cannot.
std::FILE* open_for_reading(const char* path);

// Opens a name as typed for binary writing, creating the file or emptying it.
// nullptr when it cannot.
std::FILE* open_for_writing(const char* path);

// Opens a text file for writing (the platform's line ends: CR LF on
// Windows), creating it or emptying it. nullptr when it cannot.
std::FILE* open_text_for_writing(const char* path);

// Both names reach one existing file or folder: same device and inode on
// POSIX; on Windows the same volume serial number and file index, or the
// same final name (hard and symbolic links, junctions, short names, other
// drive letters for one directory). Needs no heap.
bool same_existing_file(const char* p, const char* q);

}  // namespace kestro::system
