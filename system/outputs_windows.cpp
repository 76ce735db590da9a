// Output files on Windows: a temporary file made with CREATE_NEW beside the
// target, MoveFileExW(MOVEFILE_REPLACE_EXISTING) into place; disk files
// only, and the bare name NUL streamed to.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "system/outputs.h"
#include "system/outputs_platform.h"
#include "system/wide_windows.h"

namespace kestro::system {
namespace {

using windows::WideName;

// The outputs the Ctrl+C handler looks at (a run has two), with their
// temporary names as UTF-16 for DeleteFileW.
constexpr int max_outputs = 4;
StagedOutput* volatile registered[max_outputs];
WideName registered_wide[max_outputs];
volatile LONG registered_count = 0;

// Held while outputs are put in place: the handler waits for all of them.
SRWLOCK commit_lock = SRWLOCK_INIT;

// Runs on a thread of its own. The temporary files are open with
// FILE_SHARE_DELETE, so DeleteFileW removes each as the process ends; FALSE
// lets the default handler end the process as before.
BOOL WINAPI remove_temporaries(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  AcquireSRWLockExclusive(&commit_lock);
  for (LONG i = 0; i < registered_count; ++i) {
    StagedOutput* output = registered[i];
    if (output != nullptr && output->pending != 0) DeleteFileW(registered_wide[i]);
  }
  ReleaseSRWLockExclusive(&commit_lock);
  return FALSE;
}

int register_output(StagedOutput& output) {
  static bool caught = false;
  if (!caught) {
    SetConsoleCtrlHandler(remove_temporaries, TRUE);
    caught = true;
  }
  for (LONG i = 0; i < registered_count; ++i) {
    if (registered[i] == &output) return static_cast<int>(i);
  }
  if (registered_count == max_outputs) return -1;
  registered[registered_count] = &output;
  return static_cast<int>(InterlockedIncrement(&registered_count) - 1);
}

std::FILE* stream_over(HANDLE file) {
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (stream == nullptr) _close(descriptor);
  return stream;
}

WideName target_wide, temporary_wide, long_room;

// Creates the temporary file; the name is set and marked pending first, so
// an interrupt in between removes whatever came to be.
HANDLE create_temporary(StagedOutput& output, int slot) {
  bool short_form = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!name_temporary(output, short_form) || !windows::to_wide(output.temporary, temporary_wide)) break;
    const wchar_t* name = windows::long_form(temporary_wide, long_room);
    if (name == nullptr) break;
    std::wcscpy(registered_wide[slot], name);
    output.pending = 1;
    const HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    output.pending = 0;
    const DWORD error = GetLastError();
    if ((error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME) && !short_form) {
      short_form = true;
    } else if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool open_output(const char* path, StagedOutput& output) {
  reset_output(output);
  if (!windows::to_wide(path, target_wide)) return false;
  if (windows::ascii_equal(target_wide, std::wcslen(target_wide), "NUL")) {
    // The counterpart of /dev/null: the bytes are discarded.
    const HANDLE file = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    output.file = stream_over(file);
    output.way = output.file != nullptr ? OutputWay::streamed : OutputWay::closed;
    return output.file != nullptr;
  }
  if (windows::names_a_device(target_wide)) return false;

  static FullName target;  // one output opened at a time
  if (!write_target(path, target) || std::strlen(target.text) >= sizeof output.target) return false;
  std::strcpy(output.target, target.text);
  if (!windows::to_wide(output.target, target_wide) || windows::names_a_device(target_wide)) return false;
  const wchar_t* target_name = windows::long_form(target_wide, long_room);
  if (target_name == nullptr) return false;
  // Whether the target exists is asked by opening it: wine gives no
  // attributes for a POSIX device (/dev/null) that opens all the same. A
  // file another program holds without sharing could not be replaced
  // either: refused before any writing, like a read-only file, a folder and
  // anything that is no disk file.
  const HANDLE probe = CreateFileW(target_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool exists = probe != INVALID_HANDLE_VALUE;
  if (!exists) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
  }
  DWORD attributes = 0;
  if (exists) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk_file = GetFileType(probe) == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info) != 0;
    CloseHandle(probe);
    if (!disk_file) return false;
    attributes = info.dwFileAttributes;
  }
  const DWORD asked = GetFileAttributesW(target_name);  // the read-only rule holds where the open would let it through
  if (asked != INVALID_FILE_ATTRIBUTES) attributes |= asked;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  const int slot = register_output(output);
  if (slot < 0) return false;
  const HANDLE file = create_temporary(output, slot);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    discard_output(output);
    return false;
  }
  output.replaces = exists;
  // The new file keeps these attributes of the old one.
  if (exists) output.kept_mode = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return stage_on(output, stream_over(file));
}

namespace platform {

unsigned long process_id() { return GetCurrentProcessId(); }

bool sync_to_disk(std::FILE* file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != 0;
}

// The Ctrl+C handler waits for the lock, so outputs go in place all together.
void hold_ending() { AcquireSRWLockExclusive(&commit_lock); }
void release_ending() { ReleaseSRWLockExclusive(&commit_lock); }

bool put_in_place(StagedOutput& output) {
  static WideName target_room;
  const wchar_t* temporary = nullptr;
  const wchar_t* target = nullptr;
  if (windows::to_wide(output.temporary, temporary_wide) && windows::to_wide(output.target, target_wide)) {
    temporary = windows::long_form(temporary_wide, long_room);
    target = windows::long_form(target_wide, target_room);
  }
  if (temporary != nullptr && output.kept_mode != 0) SetFileAttributesW(temporary, output.kept_mode);
  return temporary != nullptr && target != nullptr &&
         MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_temporary(const StagedOutput& output) {
  static WideName room;
  const wchar_t* name = windows::to_wide(output.temporary, temporary_wide) ? windows::long_form(temporary_wide, room)
                                                                          : nullptr;
  if (name != nullptr) DeleteFileW(name);
}

}  // namespace platform

}  // namespace kestro::system
