// What the batch converter needs from the system: the folders it walks, the
// kestro processes it starts with their output captured, the processor count
// and the terminal it draws its progress line on.
//
// One implementation file per platform (process_posix.cpp,
// process_windows.cpp), chosen by the build. Names are UTF-8 everywhere
// above this interface; on Windows they become wide names only inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestro::process {

// The separator the platform writes between folder and name.
extern const char path_separator;

// ---- folders and names

enum class EntryKind : std::uint8_t {
  file,           // a regular file (after following a link)
  folder,         // a folder (after following a link)
  other,          // a device, pipe, socket...
  missing,        // gone since the folder was listed, or a link that leads nowhere
  unrepresentable // a name that has no UTF-8 form (Windows: a lone surrogate)
};

struct FolderEntry {
  std::string name;  // UTF-8; on Windows, for an unrepresentable name, its nearest spelling
  EntryKind kind;
  bool is_link;      // a symbolic link (or a junction) that was followed to find the kind
};

// Lists the entries of one folder, without "." and "..", in no particular
// order. False, with the system's reason in `error`, when it cannot be read.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error);

// The absolute name of an existing file or folder with every link resolved;
// false when it does not exist or cannot be resolved.
bool resolve_existing(const std::string& path, std::string& resolved);

// The absolute form of a path that may not exist yet: its longest existing
// beginning resolved, the rest appended. False when even that fails.
bool resolve_anyway(const std::string& path, std::string& resolved);

bool is_folder(const std::string& path);

// Creates a folder and any missing folders above it; true when it exists
// afterwards. `error` gets the system's reason.
bool make_folders(const std::string& path, std::string& error);

// True when `path` names `folder` or something inside it; both resolved, as
// the platform compares names (byte for byte, or ignoring case on Windows).
bool is_inside(const std::string& path, const std::string& folder);

// Opens a text file for writing (the platform's line ends) by its UTF-8 name;
// nullptr when it cannot.
std::FILE* open_text_for_writing(const std::string& path);

// The folder holding the running program.
std::string own_folder();

// The file name of a program as the platform writes it ("kestro" or "kestro.exe").
std::string program_file_name(const std::string& base);

// ---- child processes

// A kestro run in progress, and what it printed (standard output and
// standard error together).
struct Child {
  std::intptr_t process = -1;  // pid, or the process HANDLE
  std::intptr_t output = -1;   // read end of the pipe, -1 once it is closed
  bool running = false;
  int exit_code = 0;           // filled when it has ended; 128 + N when ended by signal N
  int signal = 0;              // N when ended by signal N (POSIX)
  std::string printed;
};

// Starts `program` with `arguments` (not counting the program name), standard
// input empty, its output into `child`. False, with the reason, when it
// cannot be started.
bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 std::string& error);

// Reads what the running children print and waits at most `timeout_ms` for
// one of them to end. Returns the index of one that ended (running false,
// exit code and output complete), or -1 when none ended in time.
int wait_for_child(std::vector<Child>& children, int timeout_ms);

// ---- the machine and the console

int processor_count();

// Standard output goes to a terminal (a console on Windows).
bool output_is_terminal();

// Columns of that terminal; 80 when it cannot be had.
int terminal_width();

// Prepares the console for UTF-8 text and the progress line's escape
// sequences (Windows; nothing to do elsewhere); undone by restore_console.
void prepare_console();
void restore_console();

// The program's arguments after its name, as UTF-8 (Windows takes them from
// the wide command line).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// From now on an interrupt (Ctrl+C, and SIGTERM on POSIX) only sets a flag
// that interrupted() reports, and cuts a wait_for_child short.
void catch_interrupts();
bool interrupted();

// Seconds since some fixed point, for rates and the time left.
double monotonic_seconds();

}  // namespace kestro::process
