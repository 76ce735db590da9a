// The platform interface on Windows.
//
// The run holds every name as UTF-8; each call into the system turns it into
// UTF-16 first and uses the wide ("W") functions, so Cyrillic and other
// non-ASCII names work whatever the ANSI and OEM code pages are. Names are
// opened as typed: Windows itself resolves drive-relative names
// ("C:SONG.PT3"), "." and "..", "/" as a separator and long names.
#define WIN32_LEAN_AND_MEAN
#define _WIN32_WINNT 0x0601  // Windows 7: CompareStringOrdinal
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstring>

#include "driver/platform.h"

namespace kestro {
namespace {

// Room for a wide name: the longest path Windows takes (32767 units) and its
// terminator.
constexpr int wide_units = 32768;
using WideName = wchar_t[wide_units];

bool to_wide(const char* text, WideName& wide) {
  return MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, wide_units) > 0;
}

// The full name of a path by Windows's own rules: a drive-relative name from
// that drive's current directory, "." and ".." components removed, "/"
// turned into "\", trailing dots and spaces dropped.
bool full_name(const char* path, WideName& full) {
  WideName wide;
  if (!to_wide(path, wide)) return false;
  const DWORD length = GetFullPathNameW(wide, wide_units, full, nullptr);
  return length > 0 && length < static_cast<DWORD>(wide_units);
}

// Who an existing disk file or directory is, with links, junctions and
// short names followed by the system: its volume's serial number and its
// index on that volume, and its final name (GetFinalPathNameByHandleW),
// which leads back from a subst drive or another drive letter to the one
// name the file has on its volume. No access to the data is asked for, so a
// file held open without sharing has an identity too.
struct FileIdentity {
  BY_HANDLE_FILE_INFORMATION info;
  WideName final_name;
  bool has_final_name;
};

bool file_identity(const char* path, FileIdentity& identity) {
  WideName wide;
  if (!to_wide(path, wide)) return false;
  const HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &identity.info) != 0;
  const DWORD length = GetFinalPathNameByHandleW(file, identity.final_name, wide_units, FILE_NAME_NORMALIZED);
  identity.has_final_name = length > 0 && length < static_cast<DWORD>(wide_units);
  CloseHandle(file);
  return known;
}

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

// The command line as UTF-8, for the length of the run. The UTF-16 command
// line has at most 32767 units; a unit takes at most 3 bytes in UTF-8 (a
// surrogate pair, two units, takes 4) and each argument adds a terminator.
struct CommandLineText {
  char text[4 * wide_units];
  const char* values[wide_units];
};
CommandLineText command_line_text;

// The code page the console had before the run, put back by the session's
// end or, when Ctrl+C or Ctrl+Break ends the run, by the handler below (the
// system calls it on a thread of its own, so it cannot be handed the
// session). 0: nothing to put back.
UINT saved_output_code_page = 0;

BOOL WINAPI restore_code_page_on_break(DWORD) {
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
  return FALSE;  // the default handler ends the process
}

bool is_the_console(std::FILE* stream) {
  DWORD mode;
  return stream == stdout && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// To the console as it is, each "\n" as CR LF, as the C runtime's text mode
// writes it into a file.
void write_to_console(const char* text, std::size_t length) {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written;
  while (length > 0) {
    const char* line_end = static_cast<const char*>(std::memchr(text, '\n', length));
    const std::size_t before = line_end != nullptr ? static_cast<std::size_t>(line_end - text) : length;
    if (before > 0) WriteFile(console, text, static_cast<DWORD>(before), &written, nullptr);
    if (line_end == nullptr) return;
    WriteFile(console, "\r\n", 2, &written, nullptr);
    text += before + 1;
    length -= before + 1;
  }
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_rooted(const char* path) { return path[0] != '\0' && path[1] == ':' && path[2] != '\0'; }

bool current_directory(char (&text)[path_bytes]) {
  WideName wide;
  const DWORD length = GetCurrentDirectoryW(wide_units, wide);
  if (length == 0 || length >= static_cast<DWORD>(wide_units)) return false;
  if (wide[1] == L':' && wide[0] >= L'a' && wide[0] <= L'z') wide[0] = static_cast<wchar_t>(wide[0] - L'a' + L'A');
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr) > 0;
}

// Names compared as NTFS compares them: ignoring case over all of Unicode
// (so "мелодия" and "МЕЛОДИЯ" match), not only A..Z.
bool same_resolved_name(const char* p, const char* q) {
  WideName full_p, full_q;
  return full_name(p, full_p) && full_name(q, full_q) &&
         CompareStringOrdinal(full_p, -1, full_q, -1, TRUE) == CSTR_EQUAL;
}

// Either tells: wine, for one, gives every drive letter a volume serial
// number of its own, so there only the final names match across letters.
bool same_existing_file(const char* p, const char* q) {
  FileIdentity identity_p, identity_q;
  if (!file_identity(p, identity_p) || !file_identity(q, identity_q)) return false;
  const BY_HANDLE_FILE_INFORMATION &info_p = identity_p.info, &info_q = identity_q.info;
  return (info_p.dwVolumeSerialNumber == info_q.dwVolumeSerialNumber &&
          info_p.nFileIndexHigh == info_q.nFileIndexHigh && info_p.nFileIndexLow == info_q.nFileIndexLow) ||
         (identity_p.has_final_name && identity_q.has_final_name &&
          CompareStringOrdinal(identity_p.final_name, -1, identity_q.final_name, -1, TRUE) == CSTR_EQUAL);
}

// Disk files only: reading a device such as CON would wait for the keyboard,
// and a pipe for a writer. A directory does not open without backup
// semantics; its attribute is checked all the same.
std::FILE* open_for_reading(const char* path) {
  WideName wide;
  if (!to_wide(path, wide)) return nullptr;
  const HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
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
  if (!to_wide(path, wide)) return nullptr;
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return nullptr;
  const HANDLE file =
      CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return stream_over(file, _O_WRONLY | _O_BINARY, "wb");
}

Arguments command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argc - 1, argv + 1};
  CommandLineText& line = command_line_text;
  int used = 0, kept = 0;
  for (int i = 1; i < count && kept < wide_units; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, line.text + used,
                                          static_cast<int>(sizeof line.text) - used, nullptr, nullptr);
    if (bytes <= 0) break;
    line.values[kept++] = line.text + used;
    used += bytes;
  }
  LocalFree(wide);
  return {kept, line.values};
}

void console_puts(std::FILE* stream, const char* text) {
  if (!is_the_console(stream)) {
    std::fputs(text, stream);
    return;
  }
  std::fflush(stream);
  write_to_console(text, std::strlen(text));
}

void console_vprintf(std::FILE* stream, const char* format, std::va_list args) {
  if (!is_the_console(stream)) {
    std::vfprintf(stream, format, args);
    return;
  }
  // Room for any message: the longest command line and the text around it.
  char text[sizeof(CommandLineText::text) + 1024];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  if (length < 0) return;
  std::fflush(stream);
  write_to_console(text, static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                        : sizeof text - 1);
}

ConsoleSession::ConsoleSession() {
  const UINT current = GetConsoleOutputCP();  // 0: no console
  if (current == 0 || current == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) return;
  saved_output_code_page = current;
  SetConsoleCtrlHandler(restore_code_page_on_break, TRUE);
}

ConsoleSession::~ConsoleSession() {
  if (saved_output_code_page == 0) return;
  SetConsoleCtrlHandler(restore_code_page_on_break, FALSE);
  SetConsoleOutputCP(saved_output_code_page);
  saved_output_code_page = 0;
}

}  // namespace kestro
