// Names and paths: how a path is written on this system, the start
// directory, and the one rule that makes a name full.
//
// Every name above the system layer is UTF-8 text; on Windows the
// implementation turns it into UTF-16 at the call (system/wide_windows.h).
// Each concern of the layer has this header and one file a platform
// (names_posix.cpp, names_windows.cpp), chosen by the build.
#pragma once

#include <cstddef>
#include <string>

namespace kestro::system {

// The separator the platform writes between a folder and a name.
extern const char path_separator;

// How a path is written.
//   POSIX: "/" separates; a path that begins with "/" is rooted.
//   Windows: "\" separates and "/" is taken as one too; a path of at least 3
//   characters whose second is ":" is drive-prefixed.
// Any other path is relative to the current directory.
bool is_separator(char c);
bool is_rooted(const char* path);

// `name` inside `folder`, with the platform's separator between them unless
// the folder already ends with one; `name` alone when the folder is empty.
std::string joined(const std::string& folder, const std::string& name);

// Room for the start directory a run holds, with its terminator.
inline constexpr std::size_t path_bytes = 4096;

// The current directory: "/" or "/home/user/music" on POSIX, "C:\" or
// "C:\MUSIC" (drive letter in capitals) on Windows; never a separator at the
// end except in a root. False when the system cannot report it or it does
// not fit in path_bytes.
bool current_directory(char (&text)[path_bytes]);

// Room for a full name in UTF-8: the longest Windows name (32767 UTF-16
// units, 3 bytes each at most) and its terminator; POSIX names are shorter.
inline constexpr std::size_t full_name_bytes = 3 * 32768;

// A full name and how much of it is there.
struct FullName {
  char text[full_name_bytes];
  int missing;  // how many of its last parts do not exist; 0: it names an existing file or folder
};

// The full name of a path, by one rule: the longest beginning of it that
// exists, made absolute with every link, "." and ".." in it resolved by the
// system, and the rest of the path as written.
//   POSIX: realpath() of that beginning.
//   Windows: GetFullPathNameW() of the whole (drive-relative names, "." and
//   "..", "/" as "\", trailing dots and spaces), then the final name of that
//   beginning (GetFinalPathNameByHandleW: links, junctions, short names and
//   subst drives followed to the one name the folder has on its volume).
// False when not even the start can be resolved (or on Windows the name is
// too long), and `full` is then undefined. Needs no heap.
bool full_name(const char* path, FullName& full);

// The same for names held as std::string: the full name of a path that may
// not exist yet, and of one that must.
bool full_name(const std::string& path, std::string& full);
bool existing_full_name(const std::string& path, std::string& full);

// The file a name writes to: its full name (as above) with every symbolic
// link followed, the last one too, even when the chain ends at a name whose
// file is not yet made. POSIX: links read one by one (readlink), at most
// max_link_hops of them. Windows: the full name, whose existing beginning
// has its links followed by its final name.
// False when the chain loops or is longer, or a name does not fit. No heap.
inline constexpr int max_link_hops = 40;
bool write_target(const char* path, FullName& target);

// Both names' full names, compared as the file system compares names: bytes
// on POSIX, ignoring case over all of Unicode on Windows (so "мелодия" and
// "МЕЛОДИЯ" match). On POSIX a name whose folder does not exist names no
// file and matches nothing here; Windows names any path in full. Needs no
// heap.
bool same_full_name(const char* p, const char* q);

// True when the full name `path` names `folder` or something inside it, as
// the platform compares names (byte for byte, or ignoring case on Windows).
bool is_inside(const std::string& path, const std::string& folder);

}  // namespace kestro::system
