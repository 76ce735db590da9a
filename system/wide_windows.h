// What the Windows files of the system layer share: the one conversion
// between the UTF-8 names above the layer and the UTF-16 names of the wide
// ("W") functions, the system's reasons as text, and the handle that tells
// who a file is. Only the *_windows.cpp files include it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: CompareStringOrdinal
#endif
#include <windows.h>

#include <string>

namespace kestro::system::windows {

// Room for a wide name: the longest path Windows takes (32767 units) and its
// terminator.
constexpr int wide_units = 32768;
using WideName = wchar_t[wide_units];

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD. False when it does not fit.
bool to_wide(const char* text, WideName& wide);
std::wstring wide(const std::string& text);

// UTF-16 (`units` of it, or up to its terminator when -1) to UTF-8 with a
// terminator, into `bytes` bytes. With `strict`, a name that has no UTF-8 form
// (a lone surrogate) fails; otherwise such a unit becomes U+FFFD. The bytes
// written, terminator included; 0 on failure.
int to_utf8(const wchar_t* wide, int units, char* text, int bytes, bool strict = false);
bool narrow(const std::wstring& wide, std::string& text, bool strict = false);
std::string narrow(const std::wstring& wide);

// The system's message for an error code, without its line end and full stop.
std::string reason(DWORD error);

bool is_wide_separator(wchar_t c);

// A name the file functions take at any length: names of MAX_PATH units or
// more become full names with the "\\?\" prefix ("\\?\UNC\" for
// "\\server\share"), which lifts the limit; shorter ones stay as typed.
// Returns `name` itself or `room` holding the long form; nullptr when that
// does not fit.
const wchar_t* long_form(const wchar_t* name, WideName& room);

// Opens an existing file or folder for its identity only: links followed, no
// access to the data asked for (so a file held open without sharing opens
// too). INVALID_HANDLE_VALUE when it cannot.
HANDLE open_for_identity(const wchar_t* path);

// The final name of an open file: the one name it has on its volume, without
// the "\\?\" prefix ("\\?\UNC\server\share" as "\\server\share"). False when
// the system cannot give it.
bool final_name(HANDLE file, WideName& name);

}  // namespace kestro::system::windows
