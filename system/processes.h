// Processes: the program's own place, children started with their output
// captured, run to their end or watched N at a time, interrupts, the clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::system {

// The folder holding the running program.
std::string own_folder();

// The file name of a program as the platform writes it ("kestro" or "kestro.exe").
std::string program_file_name(const std::string& base);

// Where a child's standard output or standard error goes.
enum class Output : std::uint8_t {
  captured,   // into Child::printed; standard output and error together when both are
  discarded,  // the null device
  inherited,  // this process's own
  to_file,    // standard error only: ChildSetup::errors_file, created or emptied
};

// How a child starts. Its standard input is always empty.
struct ChildSetup {
  std::string folder;  // where it starts; empty: this process's current directory
  Output output = Output::captured;
  Output errors = Output::captured;
  std::string errors_file;
};

// A child in progress, and what it printed.
struct Child {
  std::intptr_t process = -1;  // pid, or the process HANDLE
  std::intptr_t output = -1;   // read end of the pipe, -1 when nothing is captured or once it is closed
  bool running = false;
  int exit_code = 0;           // filled when it has ended; 128 + N when ended by signal N
  int signal = 0;              // N when ended by signal N (POSIX)
  std::string printed;
};

// Starts `program` with `arguments` (not counting the program name) as
// `setup` says. On POSIX a program name without "/" is looked for on PATH.
// False, with the system's reason in `error`, when it cannot be started.
bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 std::string& error, const ChildSetup& setup = {});

// Reads what the running children print and waits at most `timeout_ms` for
// one of them to end. Returns the index of one that ended (running false,
// exit code and output complete), or -1 when none ended in time. A child
// ends once its output pipe closes: every child of the batch has one.
int wait_for_child(std::vector<Child>& children, int timeout_ms);

// A program run to its end.
struct Finished {
  bool started = false;  // false: `error` says why
  bool timed_out = false;
  int exit_code = -1;    // as in Child
  int signal = 0;
  double seconds = 0;    // from the start to the end, wall time
  std::string printed;
  std::string error;
};

// Starts a program and waits for its end; with a timeout above 0 seconds it
// is killed once that has passed.
Finished run_to_end(const std::string& program, const std::vector<std::string>& arguments,
                    const ChildSetup& setup = {}, double timeout_seconds = 0);

int processor_count();

// From now on an interrupt (Ctrl+C, and SIGTERM on POSIX) only sets a flag
// that interrupted() reports, and cuts a wait_for_child short.
void catch_interrupts();
bool interrupted();

// Seconds since some fixed point, for rates and the time left.
double monotonic_seconds();

}  // namespace kestro::system
