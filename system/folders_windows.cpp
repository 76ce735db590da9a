// Folders on Windows, by their wide names, in the "\\?\" long form once
// they grow past MAX_PATH.
#include "system/folders.h"
#include "system/names.h"
#include "system/wide_windows.h"

namespace kestro::system {
namespace {

using windows::narrow;
using windows::reason;
using windows::wide;

EntryKind kind_of(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

// A name as the wide functions take it at any length.
std::wstring long_wide(const std::string& path) {
  static windows::WideName typed, room;  // one name at a time
  if (!windows::to_wide(path.c_str(), typed)) return std::wstring();
  const wchar_t* name = windows::long_form(typed, room);
  return name == nullptr ? std::wstring() : std::wstring(name);
}

bool failed(Reason& reason, DWORD code) {
  reason.text = windows::reason(code);
  reason.not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  reason.no_free_descriptor = code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NO_SYSTEM_RESOURCES;
  return false;
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::wstring folder_wide = long_wide(folder);
  if (!folder_wide.empty() && !windows::is_wide_separator(folder_wide.back())) folder_wide += L'\\';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder_wide + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
    error = reason(code);
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry{"", EntryKind::missing, false};
    if (!narrow(name, entry.name, true)) {
      narrow(name, entry.name);
      entry.kind = EntryKind::unrepresentable;
      entries.push_back(entry);
      continue;
    }
    const std::wstring path = folder_wide + name;
    entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (entry.is_link) {
      HANDLE handle = windows::open_for_identity(path.c_str());
      BY_HANDLE_FILE_INFORMATION information;
      if (handle != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(handle, &information)) entry.kind = kind_of(information.dwFileAttributes);
        CloseHandle(handle);
      }
    } else {
      // Still there? The listing is a snapshot.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) entry.kind = kind_of(attributes);
    }
    entries.push_back(entry);
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    error = reason(code);
    return false;
  }
  return true;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(long_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_folders(const std::string& path, std::string& error) {
  if (is_folder(path)) return true;
  const std::size_t separator = path.find_last_of("\\/");
  // Stop at a drive ("C:") or the start of a UNC name.
  if (separator != std::string::npos && separator > 0 && !(separator == 2 && path[1] == ':')) {
    const std::string parent = path.substr(0, separator);
    if (!(parent.size() == 2 && parent[1] == ':') && !make_folders(parent, error)) return false;
  }
  if (CreateDirectoryW(long_wide(path).c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && is_folder(path))) {
    return true;
  }
  error = reason(GetLastError());
  return false;
}

bool open_folder(const std::string& path, OpenFolder& folder, Reason& reason) {
  windows::WideName typed;
  if (!windows::to_wide(path.c_str(), typed)) return failed(reason, ERROR_FILENAME_EXCED_RANGE);
  const HANDLE handle = windows::open_for_identity(typed);
  if (handle == INVALID_HANDLE_VALUE) return failed(reason, GetLastError());
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!known) return failed(reason, code);
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failed(reason, ERROR_DIRECTORY);
  // By the layer's one rule: the final name where the system gives it (wine
  // gives none past MAX_PATH, and the rest is then kept as written).
  if (!full_name(path, folder.full)) return failed(reason, ERROR_FILENAME_EXCED_RANGE);
  folder.volume = information.dwVolumeSerialNumber;
  folder.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

bool open_folder_in(const OpenFolder& parent, const std::string& relative, OpenFolder& folder, Reason& reason) {
  return open_folder(relative.empty() ? parent.full : joined(parent.full, relative), folder, reason);
}

bool make_folders_in(const OpenFolder& parent, const std::string& relative, OpenFolder& folder, Reason& reason) {
  const std::string path = relative.empty() ? parent.full : joined(parent.full, relative);
  std::string error;
  if (!make_folders(path, error)) {
    reason.text = error;
    return false;
  }
  return open_folder(path, folder, reason);
}

void close_folder(OpenFolder& folder) { folder.full.clear(); }

bool list_folder(const OpenFolder& folder, std::vector<FolderEntry>& entries, Reason& reason) {
  return list_folder(folder.full, entries, reason.text);
}

bool same_folder(const OpenFolder& a, const OpenFolder& b) { return a.volume == b.volume && a.index == b.index; }

bool folder_is_inside(const OpenFolder& folder, const OpenFolder& root) {
  return same_folder(folder, root) || is_inside(folder.full, root.full);
}

// Windows follows the links of the existing beginning of a name by its
// final name; a link that leads to no file yet is not read.
bool open_link_end(const OpenFolder& folder, const std::string& name, OpenFolder& end, std::string& end_name,
                   Reason& reason) {
  std::string full;
  if (!write_target(joined(folder.full, name), full)) return failed(reason, ERROR_FILENAME_EXCED_RANGE);
  const std::size_t separator = full.find_last_of("\\/");
  if (separator == std::string::npos) return failed(reason, ERROR_PATH_NOT_FOUND);
  end_name = full.substr(separator + 1);
  return open_folder(full.substr(0, separator == 2 ? 3 : separator), end, reason);
}

}  // namespace kestro::system
