/*
 * Converts names between UTF-8 and UTF-16, turns system error codes into text, and opens or names
 * files through the wide functions. The string forms of the conversions wrap the buffer forms, and
 * error messages pass through the same conversion on their way out. Opening for identity first
 * lengthens the name, then hands it to the system. Several functions work in static buffers, so
 * they must not run on two threads at once.
 */
#include "system/wide_windows.h"

#include <cwchar>

namespace kestro::system::windows {

bool to_wide(const char* text, WideName& wide) {
  return MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, wide_units) > 0;
}

std::wstring wide(const std::string& text) {
  static WideName converted;  // one thread converts
  if (!to_wide(text.c_str(), converted)) return std::wstring();
  return converted;
}

int to_utf8(const wchar_t* wide, int units, char* text, int bytes, bool strict) {
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  if (units == -1) return WideCharToMultiByte(CP_UTF8, flags, wide, -1, text, bytes, nullptr, nullptr);
  if (bytes < 1) return 0;
  // An explicit length makes the system write no terminator, so one byte is held back for it; zero
  // units skip the call, which would fail on them.
  const int written = units == 0 ? 0 : WideCharToMultiByte(CP_UTF8, flags, wide, units, text, bytes - 1, nullptr, nullptr);
  if (units != 0 && written <= 0) return 0;
  text[written] = '\0';
  return written + 1;
}

bool narrow(const std::wstring& wide, std::string& text, bool strict) {
  text.clear();
  if (wide.empty()) return true;
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int units = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, flags, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  // One byte more than the text needs, because to_utf8 writes a terminator; pop_back drops it
  // again.
  text.assign(static_cast<std::size_t>(length) + 1, '\0');
  if (to_utf8(wide.data(), units, text.data(), length + 1, strict) == 0) return false;
  text.pop_back();
  return true;
}

std::string narrow(const std::wstring& wide) {
  std::string text;
  narrow(wide, text);
  return text;
}

std::string reason(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in `text`, hence the cast;
  // LocalFree releases it after the copy.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return narrow(message);
}

bool is_wide_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

const wchar_t* long_form(const wchar_t* name, WideName& room) {
  if (std::wcslen(name) < MAX_PATH || std::wcsncmp(name, L"\\\\?\\", 4) == 0 ||
      std::wcsncmp(name, L"\\\\.\\", 4) == 0) {
    return name;
  }
  static WideName full;  // one name at a time
  const DWORD length = GetFullPathNameW(name, wide_units, full, nullptr);
  // The margin of 8 covers the prefix and terminator: "\\?\" adds 4 units, "\\?\UNC" adds 7 but
  // replaces one backslash.
  if (length == 0 || length >= static_cast<DWORD>(wide_units) - 8) return nullptr;
  const bool unc = full[0] == L'\\' && full[1] == L'\\';
  std::wcscpy(room, unc ? L"\\\\?\\UNC" : L"\\\\?\\");
  std::wcscat(room, unc ? full + 1 : full);
  return room;
}

HANDLE open_for_identity(const wchar_t* path) {
  static WideName room;
  path = long_form(path, room);
  if (path == nullptr) return INVALID_HANDLE_VALUE;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool final_name(HANDLE file, WideName& name) {
  const DWORD length = GetFinalPathNameByHandleW(file, name, wide_units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= static_cast<DWORD>(wide_units)) return false;
  // Tested before the plain "\\?\" prefix, which this one also starts with.
  if (std::wcsncmp(name, L"\\\\?\\UNC\\", 8) == 0) {
    // "\\?\UNC\server\share" -> "\\server\share"
    std::wmemmove(name + 2, name + 8, length - 8 + 1);
  } else if (std::wcsncmp(name, L"\\\\?\\", 4) == 0) {
    std::wmemmove(name, name + 4, length - 4 + 1);
  }
  return true;
}

}  // namespace kestro::system::windows
