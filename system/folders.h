// Folders: listing one, telling one, creating one with those above it, and
// folders held open so that a tree of any depth is walked and written by
// names relative to a folder already open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::system {

enum class EntryKind : std::uint8_t {
  file,           // a regular file (after following a link)
  folder,         // a folder (after following a link)
  other,          // a device, pipe, socket...
  missing,        // gone since the folder was listed, or a link that leads nowhere
  unrepresentable // a name that has no UTF-8 form (Windows: a lone surrogate)
};

struct FolderEntry {
  std::string name;  // UTF-8; on Windows, for an unrepresentable name, its nearest spelling
  EntryKind kind;
  bool is_link;      // a symbolic link (or a junction) that was followed to find the kind
};

// Lists the entries of one folder, without "." and "..", in no particular
// order. False, with the system's reason in `error`, when it cannot be read.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error);

bool is_folder(const std::string& path);

// Creates a folder and any missing folders above it; true when it exists
// afterwards. `error` gets the system's reason.
bool make_folders(const std::string& path, std::string& error);

// Why a call below failed: the system's words, whether the name was simply
// not there, and whether only no descriptor (handle) was free, which a
// caller may wait out.
struct Reason {
  std::string text;
  bool not_found = false;
  bool no_free_descriptor = false;
};

// A folder held open. POSIX: a descriptor, every folder below it opened
// relative to it (openat), so no name ever grows past what the system takes.
// Windows: its final full name, handed to the system in the "\\?\" long form.
// Either way it knows who the folder is, whatever name reached it.
struct OpenFolder {
  std::intptr_t descriptor = -1;        // POSIX
  std::string full;                     // Windows
  std::uint64_t volume = 0, index = 0;  // device and inode; volume serial number and file index
};

// Opens a folder by a name as typed, links followed.
bool open_folder(const std::string& path, OpenFolder& folder, Reason& reason);

// Opens the folder `relative` (one name, or several joined by the platform's
// separator; empty: `parent` itself again) below `parent`, links followed.
bool open_folder_in(const OpenFolder& parent, const std::string& relative, OpenFolder& folder, Reason& reason);

// The same, creating the folders of `relative` that are missing first.
bool make_folders_in(const OpenFolder& parent, const std::string& relative, OpenFolder& folder, Reason& reason);

void close_folder(OpenFolder& folder);

bool list_folder(const OpenFolder& folder, std::vector<FolderEntry>& entries, Reason& reason);

bool same_folder(const OpenFolder& a, const OpenFolder& b);

// `folder` is `root` or a folder below it. POSIX: its ".." followed up to the
// top of the file system, so a name that merely begins like root's ("music2"
// beside "music") never counts; Windows: full names compared part by part.
bool folder_is_inside(const OpenFolder& folder, const OpenFolder& root);

// Where the name `name` in `folder` reads or writes in the end: every
// symbolic link followed, the last one too, even to a name not yet made.
// `end` gets the folder the last name is in, `end_name` that name. False
// when a link leads through no folder or the chain loops.
bool open_link_end(const OpenFolder& folder, const std::string& name, OpenFolder& end, std::string& end_name,
                   Reason& reason);

}  // namespace kestro::system
