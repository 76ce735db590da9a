// Folders on Windows, by their wide names.
#include "system/folders.h"
#include "system/wide_windows.h"

namespace kestro::system {
namespace {

using windows::narrow;
using windows::reason;
using windows::wide;

// Names cross into UTF-16 for each system call and listed ones come back as UTF-8, with failures
// told through GetLastError. Kinds rest on the directory attribute alone, so nothing here is
// reported as `other`. Listing takes links from the search data and asks again for each kind;
// creation works from the top folder down.
EntryKind kind_of(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::wstring folder_wide = wide(folder);
  // "music" becomes "music\*". An empty name gets no separator, as "\*" would list the root of the
  // current drive.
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
    // The strict conversion refuses a name without a UTF-8 form; the looser one then gives a
    // spelling to show, and the entry is not looked up.
    if (!narrow(name, entry.name, true)) {
      narrow(name, entry.name);
      entry.kind = EntryKind::unrepresentable;
      entries.push_back(entry);
      continue;
    }
    const std::wstring path = folder_wide + name;
    // dwReserved0 holds a reparse tag only when the attribute is set. Other reparse points count
    // as plain files or folders.
    entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (entry.is_link) {
      // The search data describes the link itself, so its target is opened; if that fails the kind
      // stays `missing`.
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
  // Read before FindClose, which may replace the code that tells the end of the listing from a
  // failure.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    error = reason(code);
    return false;
  }
  return true;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_folders(const std::string& path, std::string& error) {
  if (is_folder(path)) return true;
  const std::size_t separator = path.find_last_of("\\/");
  // Stop at a drive ("C:") or the start of a UNC name.
  if (separator != std::string::npos && separator > 0 && !(separator == 2 && path[1] == ':')) {
    const std::string parent = path.substr(0, separator);
    // "C:\a\b" asks for "C:\a" first, whose separator at index 2 ends the climb.
    if (!(parent.size() == 2 && parent[1] == ':') && !make_folders(parent, error)) return false;
  }
  if (CreateDirectoryW(wide(path).c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && is_folder(path))) {
    return true;
  }
  error = reason(GetLastError());
  return false;
}

}  // namespace kestro::system
