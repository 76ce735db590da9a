// Processes on Windows: programs started with CreateProcessW by their wide
// names, their output through an anonymous pipe.
#include <string>

#include "system/names.h"
#include "system/processes.h"
#include "system/processes_platform.h"
#include "system/wide_windows.h"

namespace kestro::system {

using windows::narrow;
using windows::reason;
using windows::wide;

namespace {

// Quotes one argument so that the C runtime's command-line parsing (and
// CommandLineToArgvW) gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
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
  line.append(backslashes * 2, L'\\');  // doubled before the closing quote
  line += L'"';
}

// Reads what a child's pipe holds now, or with `wait` to its end. False at its end.
bool drain(Child& child, bool wait) {
  if (child.output == -1) return false;
  HANDLE pipe = reinterpret_cast<HANDLE>(child.output);
  for (;;) {
    DWORD available = 0;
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
  drain(child, true);  // to the end: the child has gone, nothing else holds the pipe
  if (child.output != -1) CloseHandle(reinterpret_cast<HANDLE>(child.output));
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

// Why the last start failed, for the Reason it gives.
DWORD start_failure = 0;

BOOL WINAPI note_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&interrupt_seen, 1);
  return TRUE;
}

// The handle a child's standard output or error gets, inheritable; `opened`
// collects those made here, closed once the child has started.
HANDLE handle_for(Output where, DWORD own_stream, HANDLE pipe_write_end, const ChildSetup& setup,
                  SECURITY_ATTRIBUTES& inherited, HANDLE (&opened)[2], int& opened_count) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (where) {
    case Output::captured: return pipe_write_end;
    case Output::discarded:
      handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                           nullptr);
      break;
    case Output::to_file:
      handle = CreateFileW(wide(setup.errors_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case Output::inherited:
      if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(own_stream), GetCurrentProcess(), &handle, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        handle = INVALID_HANDLE_VALUE;
      }
      break;
  }
  if (handle != INVALID_HANDLE_VALUE) opened[opened_count++] = handle;
  return handle;
}

}  // namespace

std::string own_folder() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  if (length == 0 || length >= 32768) return ".";
  std::wstring self(buffer, length);
  return narrow(self.substr(0, self.find_last_of(L"\\/")));
}

std::string program_file_name(const std::string& base) { return base + ".exe"; }

std::string name_in_given_folder(ChildSetup&, const OpenFolder& folder, const std::string& name) {
  return joined(folder.full, name);
}

bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 Reason& reason, const ChildSetup& setup) {
  std::string error;
  const bool started = start_child(program, arguments, child, error, setup);
  if (!started) {
    reason.text = error;
    reason.no_free_descriptor = start_failure == ERROR_TOO_MANY_OPEN_FILES || start_failure == ERROR_NO_SYSTEM_RESOURCES;
  }
  return started;
}

bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 std::string& error, const ChildSetup& setup) {
  // Only the pipe's write end, the empty input and the handles the setup
  // asks for are inherited. One thread starts every child and closes its copy
  // of the write end at once, so no later child inherits an earlier one's pipe.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  const bool captures = setup.output == Output::captured || setup.errors == Output::captured;
  if (captures && !CreatePipe(&read_end, &write_end, &inherited, 1 << 16)) {
    start_failure = GetLastError();
    error = reason(start_failure);
    return false;
  }
  if (captures) SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  static HANDLE empty_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                          OPEN_EXISTING, 0, nullptr);
  HANDLE opened[2];
  int opened_count = 0;

  const std::wstring program_wide = wide(program);
  std::wstring line;
  append_quoted(line, program_wide);
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, wide(argument));
  }
  const std::wstring folder = wide(setup.folder);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = empty_input;
  startup.hStdOutput = handle_for(setup.output, STD_OUTPUT_HANDLE, write_end, setup, inherited, opened, opened_count);
  startup.hStdError = handle_for(setup.errors, STD_ERROR_HANDLE, write_end, setup, inherited, opened, opened_count);
  PROCESS_INFORMATION started{};
  // No console for the child: its output is the pipe, and the code page of
  // the console the user watches stays ours.
  const BOOL created = CreateProcessW(program_wide.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &started);
  const DWORD code = GetLastError();
  if (captures) CloseHandle(write_end);
  for (int i = 0; i < opened_count; ++i) CloseHandle(opened[i]);
  if (!created) {
    if (captures) CloseHandle(read_end);
    start_failure = code;
    error = reason(code);
    return false;
  }
  CloseHandle(started.hThread);
  child_started(child, reinterpret_cast<std::intptr_t>(started.hProcess),
                captures ? reinterpret_cast<std::intptr_t>(read_end) : -1);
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
      const DWORD slice = handles.size() <= MAXIMUM_WAIT_OBJECTS ? (left_ms > 10 ? 10 : (left_ms > 0 ? left_ms : 0)) : 0;
      const DWORD result = WaitForMultipleObjects(count, handles.data() + first, FALSE, slice);
      if (result < WAIT_OBJECT_0 + count) {
        const int index = owners[first + (result - WAIT_OBJECT_0)];
        finish(children[static_cast<std::size_t>(index)]);
        return index;
      }
    }
    if (left_ms <= 0 || interrupted()) return -1;
    if (handles.size() > MAXIMUM_WAIT_OBJECTS) Sleep(1);
  }
}

namespace platform {

void kill_child(Child& child) {
  TerminateProcess(reinterpret_cast<HANDLE>(child.process), 255);
  WaitForSingleObject(reinterpret_cast<HANDLE>(child.process), INFINITE);
  finish(child);
}

// The process handle is waited on whether or not the child has a pipe.
void wait_on_child(std::vector<Child>& children, int timeout_ms, bool) { wait_for_child(children, timeout_ms); }

}  // namespace platform

int processor_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<int>(count) : 1;
}

// The children have no console (DETACHED_PROCESS): Ctrl+C reaches only this
// program, and the running conversions end as they would.
void catch_interrupts() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

bool interrupted() { return interrupt_seen != 0; }

double monotonic_seconds() {
  static LARGE_INTEGER frequency{};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace kestro::system
