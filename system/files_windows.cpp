// Files and identity on Windows: every name turned into UTF-16 at the call
// and opened with the wide functions, so Cyrillic and other non-ASCII names
// work whatever the ANSI and OEM code pages are.
#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "system/files.h"
#include "system/wide_windows.h"

namespace kestro::system {
namespace {

using windows::WideName;

// A C stream over an open handle; the stream owns the handle from here on.
std::FILE* stream_over(HANDLE file, int flags, const char* mode) {
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) _close(descriptor);
  return stream;
}

// Who an existing disk file or directory is: its volume's serial number and
// its index on that volume, and its final name, which leads back from a subst
// drive or another drive letter to the one name the file has on its volume.
struct FileIdentity {
  BY_HANDLE_FILE_INFORMATION info;
  WideName final_name;
  bool has_final_name;
};
FileIdentity identity_p, identity_q;  // one comparison at a time

bool file_identity(const char* path, FileIdentity& identity) {
  WideName wide;
  if (!windows::to_wide(path, wide)) return false;
  const HANDLE file = windows::open_for_identity(wide);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &identity.info) != 0;
  identity.has_final_name = windows::final_name(file, identity.final_name);
  CloseHandle(file);
  return known;
}

}  // namespace

// Disk files only: reading a device such as CON would wait for the keyboard,
// and a pipe for a writer. A directory does not open without backup
// semantics; its attribute is checked all the same.
std::FILE* open_for_reading(const char* path) {
  WideName wide;
  static WideName room;  // one name at a time
  if (!windows::to_wide(path, wide)) return nullptr;
  const wchar_t* name = windows::long_form(wide, room);
  if (name == nullptr) return nullptr;
  const HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return nullptr;
  }
  return stream_over(file, _O_RDONLY | _O_BINARY, "rb");
}

// Others may read the file while it is written, not write it. A read-only
// file, a directory, a file another program holds without sharing and a
// drive that does not exist all fail here, before anything is emptied. The
// read-only attribute is asked first, so that the rule holds where the
// system would let the write through (wine run by root does).
std::FILE* open_for_writing(const char* path) {
  WideName wide;
  static WideName room;  // one name at a time
  if (!windows::to_wide(path, wide)) return nullptr;
  const wchar_t* name = windows::long_form(wide, room);
  if (name == nullptr) return nullptr;
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return nullptr;
  const HANDLE file =
      CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return stream_over(file, _O_WRONLY | _O_BINARY, "wb");
}

std::FILE* open_text_for_writing(const char* path) {
  WideName wide;
  if (!windows::to_wide(path, wide)) return nullptr;
  return _wfopen(wide, L"w");
}

// Either tells: wine, for one, gives every drive letter a volume serial
// number of its own, so there only the final names match across letters.
bool same_existing_file(const char* p, const char* q) {
  if (!file_identity(p, identity_p) || !file_identity(q, identity_q)) return false;
  const BY_HANDLE_FILE_INFORMATION &info_p = identity_p.info, &info_q = identity_q.info;
  return (info_p.dwVolumeSerialNumber == info_q.dwVolumeSerialNumber &&
          info_p.nFileIndexHigh == info_q.nFileIndexHigh && info_p.nFileIndexLow == info_q.nFileIndexLow) ||
         (identity_p.has_final_name && identity_q.has_final_name &&
          CompareStringOrdinal(identity_p.final_name, -1, identity_q.final_name, -1, TRUE) == CSTR_EQUAL);
}

}  // namespace kestro::system
