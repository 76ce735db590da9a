// The batch converter's system services on Windows: wide names throughout,
// kestro.exe started with CreateProcessW, its output through an anonymous pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "driver/process.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Does the folder, process and console work on Windows, turning UTF-8 into wide names for the
// system and its answers back into UTF-8. start_child leaves a Child with a process handle and the
// read end of a pipe; wait_for_child keeps emptying the pipes while it waits on the process
// handles, and finish collects the last output and the exit code and closes both handles.
// prepare_console stores the console's settings in file-level variables, so it has to run before
// restore_console has anything to put back. The interrupt flag is set on a thread of the system's
// and polled by wait_for_child.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kestro::process {

const char path_separator = '\\';

namespace {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

// UTF-16 to UTF-8. With `strict`, false for a name that has no UTF-8 form (a
// lone surrogate); otherwise such a unit becomes U+FFFD.
bool narrow(const std::wstring& text, std::string& result, bool strict = false) {
  result.clear();
  if (text.empty()) return true;
  // WC_ERR_INVALID_CHARS makes the measuring call fail on a lone surrogate, so the strict form
  // returns false and leaves result empty.
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int length =
      WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  result.assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                      nullptr);
  return true;
}

std::string narrow(const std::wstring& text) {
  std::string result;
  narrow(text, result);
  return result;
}

std::string reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  // System messages usually end in a full stop and a line break: "Access is denied." followed by
  // CR LF becomes "Access is denied".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return narrow(message);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
std::wstring without_long_prefix(const std::wstring& path) {
  // The UNC form is tested first because it also starts with the shorter prefix; with only 4
  // characters cut it would become "UNC\server\share", a relative name.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// Opens a file or folder for its identity only, links followed.
HANDLE open_for_identity(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool final_name(const std::wstring& path, std::wstring& resolved) {
  HANDLE handle = open_for_identity(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  wchar_t buffer[32768];
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  // On success the length leaves out the terminator; for a buffer that is too small it is the size
  // needed, so 32768 or more means there is no usable name.
  if (length == 0 || length >= 32768) return false;
  resolved = without_long_prefix(std::wstring(buffer, length));
  return true;
}

bool full_name(const std::wstring& path, std::wstring& full) {
  wchar_t buffer[32768];
  const DWORD length = GetFullPathNameW(path.c_str(), 32768, buffer, nullptr);
  if (length == 0 || length >= 32768) return false;
  full.assign(buffer, length);
  return true;
}

EntryKind kind_of(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

// Quotes one argument so that the C runtime's command-line parsing (and
// CommandLineToArgvW) gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  // Without blanks or quotes an argument passes as it is, backslashes included, since they are
  // special only before a quote. An empty one has to be quoted or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Counts backslashes not yet written, because their number depends on what follows: before an
  // ordinary character they stay as they are, before a quote they become twice as many plus one.
  // The argument a\"b, with one backslash, is written as "a\\\"b".
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;  // each doubled, and the quote escaped
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Without this, "D:\My Songs\" would end in an escaped quote and swallow the arguments after it.
  line.append(backslashes * 2, L'\\');  // doubled before the closing quote
  line += L'"';
}

// Reads what a child's pipe holds now, without waiting. False at its end.
bool drain(Child& child, bool wait) {
  HANDLE pipe = reinterpret_cast<HANDLE>(child.output);
  for (;;) {
    DWORD available = 0;
    // With wait true the peek is skipped and ReadFile blocks until data comes or the last write
    // end is closed. With wait false only bytes already in the pipe are asked for, so ReadFile
    // returns at once.
    if (!wait) {
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
    }
    char buffer[4096];
    DWORD got = 0;
    const DWORD wanted = wait ? sizeof buffer : (available < sizeof buffer ? available : sizeof buffer);
    if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) return false;
    child.printed.append(buffer, got);
  }
}

void finish(Child& child) {
  // Text written just before the exit may still be in the pipe, so it is read before the handle is
  // closed.
  drain(child, true);  // to the end: the child has gone, nothing else holds the pipe
  CloseHandle(reinterpret_cast<HANDLE>(child.output));
  child.output = -1;
  HANDLE process = reinterpret_cast<HANDLE>(child.process);
  DWORD code = 255;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  child.process = -1;
  child.exit_code = static_cast<int>(code);
  child.running = false;
}

volatile LONG interrupt_seen = 0;

BOOL WINAPI note_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&interrupt_seen, 1);
  // TRUE keeps the default handler, which would end the process, from running; events such as
  // closing the console window are passed on to it.
  return TRUE;
}

UINT saved_output_code_page = 0;
DWORD saved_console_mode = 0;
bool console_mode_saved = false;

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::wstring folder_wide = wide(folder);
  // An empty folder name gets no separator, so the pattern "*" lists the current directory.
  if (!folder_wide.empty() && !is_separator(folder_wide.back())) folder_wide += L'\\';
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
      // The strict call left the name empty; this one puts U+FFFD in place of the bad unit so that
      // the entry still has a name.
      narrow(name, entry.name);
      entry.kind = EntryKind::unrepresentable;
      entries.push_back(entry);
      continue;
    }
    const std::wstring path = folder_wide + name;
    // dwReserved0 holds the reparse tag only when the attribute is set. Reparse points with other
    // tags do not count as links and take the ordinary branch.
    entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (entry.is_link) {
      HANDLE handle = open_for_identity(path);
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
  // Taken before FindClose, which may change the last error.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    error = reason(code);
    return false;
  }
  return true;
}

bool resolve_existing(const std::string& path, std::string& resolved) {
  std::wstring final_path;
  if (!final_name(wide(path), final_path)) return false;
  resolved = narrow(final_path);
  return true;
}

bool resolve_anyway(const std::string& path, std::string& resolved) {
  std::wstring full;
  if (!full_name(wide(path), full)) return false;
  // The longest existing beginning resolved, the rest kept as written.
  std::wstring head = full, tail;
  // For "C:\Music\new\a.wav" where only "C:\Music" exists, tail grows from "a.wav" to "new\a.wav"
  // while head shrinks to "C:\Music", whose final name then gets the tail appended.
  for (;;) {
    std::wstring final_path;
    if (final_name(head, final_path)) {
      if (!tail.empty() && !is_separator(final_path.back())) final_path += L'\\';
      resolved = narrow(final_path + tail);
      return true;
    }
    const std::size_t separator = head.find_last_of(L"\\/");
    // "C:\Music" has its last separator at index 2; cutting there would leave "C:", which means
    // the current directory of that drive, not its root. The full name is returned unresolved
    // instead.
    if (separator == std::wstring::npos || separator < 3) {
      resolved = narrow(full);
      return true;
    }
    const std::wstring last = head.substr(separator + 1);
    tail = tail.empty() ? last : last + L"\\" + tail;
    head.resize(separator);
  }
}

bool is_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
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
  if (CreateDirectoryW(wide(path).c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && is_folder(path))) {
    return true;
  }
  error = reason(GetLastError());
  return false;
}

bool is_inside(const std::string& path, const std::string& folder) {
  const std::wstring p = wide(path), f = wide(folder);
  if (p.size() < f.size()) return false;
  if (CompareStringOrdinal(p.data(), static_cast<int>(f.size()), f.data(), static_cast<int>(f.size()), TRUE) !=
      CSTR_EQUAL) {
    return false;
  }
  // An equal beginning is not enough: "C:\Musical" is not inside "C:\Music", because the next unit
  // is no separator. A folder name that already ends in one, as a drive root does, needs no
  // further separator.
  return p.size() == f.size() || is_separator(p[f.size()]) || (!f.empty() && is_separator(f.back()));
}

std::FILE* open_text_for_writing(const std::string& path) { return _wfopen(wide(path).c_str(), L"w"); }

std::string own_folder() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  if (length == 0 || length >= 32768) return ".";
  std::wstring self(buffer, length);
  return narrow(self.substr(0, self.find_last_of(L"\\/")));
}

std::string program_file_name(const std::string& base) { return base + ".exe"; }

bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 std::string& error) {
  // Only the pipe's write end and the empty input are inherited. One thread
  // starts every child and closes its copy of the write end at once, so no
  // later child inherits an earlier one's pipe.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 1 << 16)) {
    error = reason(GetLastError());
    return false;
  }
  // CreatePipe made both ends inheritable. The read end belongs to this process alone, so the flag
  // is withdrawn before the child starts.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // Opened by the first call and shared by every child after that, so it is not closed here.
  static HANDLE empty_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                          OPEN_EXISTING, 0, nullptr);

  const std::wstring program_wide = wide(program);
  // Not const, because CreateProcessW may write into the command line it is given. The program
  // name comes first, since the child's C runtime takes the first item as argv[0].
  std::wstring line;
  append_quoted(line, program_wide);
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, wide(argument));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = empty_input;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION started{};
  // No console for the child: its output is the pipe, and the code page of
  // the console the user watches stays ours.
  const BOOL created = CreateProcessW(program_wide.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                      nullptr, nullptr, &startup, &started);
  // Saved at once: the CloseHandle calls below may overwrite the last error.
  const DWORD code = GetLastError();
  // While this copy stays open the pipe has no end, and the read to the end in finish would block.
  CloseHandle(write_end);
  if (!created) {
    CloseHandle(read_end);
    error = reason(code);
    return false;
  }
  CloseHandle(started.hThread);
  child.process = reinterpret_cast<std::intptr_t>(started.hProcess);
  child.output = reinterpret_cast<std::intptr_t>(read_end);
  child.running = true;
  child.exit_code = 0;
  child.signal = 0;
  child.printed.clear();
  return true;
}

int wait_for_child(std::vector<Child>& children, int timeout_ms) {
  const double deadline = monotonic_seconds() + timeout_ms / 1000.0;
  for (;;) {
    std::vector<HANDLE> handles;
    std::vector<int> owners;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!children[i].running) continue;
      drain(children[i], false);  // a child never blocks on a full pipe
      handles.push_back(reinterpret_cast<HANDLE>(children[i].process));
      owners.push_back(static_cast<int>(i));
    }
    if (handles.empty()) return -1;
    const int left_ms = static_cast<int>((deadline - monotonic_seconds()) * 1000.0);
    // WaitForMultipleObjects takes at most 64 handles: look at each group in turn.
    for (std::size_t first = 0; first < handles.size(); first += MAXIMUM_WAIT_OBJECTS) {
      const DWORD count = static_cast<DWORD>(
          handles.size() - first < MAXIMUM_WAIT_OBJECTS ? handles.size() - first : MAXIMUM_WAIT_OBJECTS);
      // With up to 64 children the wait lasts at most 10 ms, so the pipes are soon emptied again;
      // a child blocked on a full pipe could not end. With more, a wait on one group would hold up
      // the others, so each group is only looked at and the pause comes from the Sleep below.
      const DWORD slice = handles.size() <= MAXIMUM_WAIT_OBJECTS ? (left_ms > 10 ? 10 : (left_ms > 0 ? left_ms : 0)) : 0;
      const DWORD result = WaitForMultipleObjects(count, handles.data() + first, FALSE, slice);
      // Timeout and failure codes are larger than any count here and fall through. Otherwise
      // result gives the place within the group: with 100 children, place 6 of the second group is
      // owners[64 + 6].
      if (result < WAIT_OBJECT_0 + count) {
        const int index = owners[first + (result - WAIT_OBJECT_0)];
        finish(children[static_cast<std::size_t>(index)]);
        return index;
      }
    }
    // Tested after the handles, so even with a timeout of 0 a child that has already ended is
    // found.
    if (left_ms <= 0 || interrupted()) return -1;
    if (handles.size() > MAXIMUM_WAIT_OBJECTS) Sleep(1);
  }
}

int processor_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<int>(count) : 1;
}

bool output_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &information)) {
    // Both edges belong to the window: Left 0 and Right 119 give 120 columns. The screen buffer
    // itself may be wider.
    return information.srWindow.Right - information.srWindow.Left + 1;
  }
  return 80;
}

void prepare_console() {
  saved_output_code_page = GetConsoleOutputCP();
  if (saved_output_code_page != 0) SetConsoleOutputCP(CP_UTF8);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Fails when standard output is redirected; console_mode_saved then stays false and
  // restore_console leaves the mode alone.
  if (GetConsoleMode(output, &saved_console_mode)) {
    console_mode_saved = true;
    SetConsoleMode(output, saved_console_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

void restore_console() {
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
  if (console_mode_saved) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_console_mode);
}

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program name. The conversion is not strict, so an argument with a
  // lone surrogate is kept, with U+FFFD in its place.
  for (int i = 1; wide_arguments != nullptr && i < count; ++i) arguments.push_back(narrow(wide_arguments[i]));
  if (wide_arguments != nullptr) LocalFree(wide_arguments);
  return arguments;
}

// The children have no console (DETACHED_PROCESS): Ctrl+C reaches only this
// program, and the running conversions end as they would.
void catch_interrupts() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

bool interrupted() { return interrupt_seen != 0; }

double monotonic_seconds() {
  static LARGE_INTEGER frequency{};
  // The frequency is fixed while the system runs, so it is asked for once and kept.
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace kestro::process
