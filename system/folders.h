// Folders: listing one, telling one, creating one with those above it.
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

}  // namespace kestro::system
