// Names and paths on Windows. Names are opened as typed: Windows itself
// resolves drive-relative names ("C:SONG.PT3"), "." and "..", "/" as a
// separator and long names.
#include <cwchar>

#include "system/names.h"
#include "system/wide_windows.h"

namespace kestro::system {

using windows::WideName;
using windows::wide_units;

const char path_separator = '\\';

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_rooted(const char* path) { return path[0] != '\0' && path[1] == ':' && path[2] != '\0'; }

bool current_directory(char (&text)[path_bytes]) {
  WideName wide;
  const DWORD length = GetCurrentDirectoryW(wide_units, wide);
  if (length == 0 || length >= static_cast<DWORD>(wide_units)) return false;
  if (wide[1] == L':' && wide[0] >= L'a' && wide[0] <= L'z') wide[0] = static_cast<wchar_t>(wide[0] - L'a' + L'A');
  return windows::to_utf8(wide, -1, text, static_cast<int>(sizeof text)) > 0;
}

namespace {

// One call at a time (the programs name files from one thread): the names
// live here rather than on the stack.
struct Scratch {
  WideName typed, full, head, final_head;
};
Scratch scratch;

// The full name as UTF-16, by the rule in names.h.
bool wide_full_name(const char* path, WideName& result, int& missing) {
  if (!windows::to_wide(path, scratch.typed)) return false;
  const DWORD length = GetFullPathNameW(scratch.typed, wide_units, scratch.full, nullptr);
  if (length == 0 || length >= static_cast<DWORD>(wide_units)) return false;
  std::wmemcpy(scratch.head, scratch.full, length + 1);
  std::size_t head_length = length;  // the beginning tried next; the rest of `full` is kept as written
  for (missing = 0;; ++missing) {
    const HANDLE file = windows::open_for_identity(scratch.head);
    if (file != INVALID_HANDLE_VALUE) {
      const bool known = windows::final_name(file, scratch.final_head);
      CloseHandle(file);
      if (known) {
        std::size_t at = std::wcslen(scratch.final_head);
        const wchar_t* rest = scratch.full + head_length;  // "" or "\name..."
        if (*rest != L'\0' && windows::is_wide_separator(scratch.final_head[at - 1])) ++rest;
        const std::size_t rest_length = std::wcslen(rest);
        if (at + rest_length >= static_cast<std::size_t>(wide_units)) return false;
        std::wmemcpy(result, scratch.final_head, at);
        std::wmemcpy(result + at, rest, rest_length + 1);
        return true;
      }
    }
    std::size_t separator = head_length;
    while (separator > 0 && !windows::is_wide_separator(scratch.head[separator - 1])) --separator;
    // Stop at the drive ("C:\") or the start of a UNC name: the full name as it is.
    if (separator == 0 || separator - 1 < 3) {
      std::wmemcpy(result, scratch.full, length + 1);
      missing = missing + 1;
      return true;
    }
    head_length = separator - 1;
    scratch.head[head_length] = L'\0';
  }
}

WideName full_p, full_q;

}  // namespace

bool full_name(const char* path, FullName& full) {
  return wide_full_name(path, full_p, full.missing) &&
         windows::to_utf8(full_p, -1, full.text, static_cast<int>(sizeof full.text)) > 0;
}

// Links on Windows are followed for the existing beginning of the name by
// its final name; a link that leads to no file yet is not read.
bool write_target(const char* path, FullName& target) { return full_name(path, target); }

bool same_full_name(const char* p, const char* q) {
  int missing_p = 0, missing_q = 0;
  return wide_full_name(p, full_p, missing_p) && wide_full_name(q, full_q, missing_q) &&
         CompareStringOrdinal(full_p, -1, full_q, -1, TRUE) == CSTR_EQUAL;
}

bool is_inside(const std::string& path, const std::string& folder) {
  const std::wstring p = windows::wide(path), f = windows::wide(folder);
  if (p.size() < f.size()) return false;
  if (CompareStringOrdinal(p.data(), static_cast<int>(f.size()), f.data(), static_cast<int>(f.size()), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  return p.size() == f.size() || windows::is_wide_separator(p[f.size()]) ||
         (!f.empty() && windows::is_wide_separator(f.back()));
}

}  // namespace kestro::system
