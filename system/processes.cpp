// Processes, what every platform does alike: a child marked started, and a
// program run to its end against its timeout. The system calls come from the
// platform's file (system/processes_platform.h).
#include "system/processes.h"

#include <utility>

#include "system/processes_platform.h"

namespace kestro::system {

void child_started(Child& child, std::intptr_t process, std::intptr_t output) {
  child.process = process;
  child.output = output;
  child.running = true;
  child.exit_code = 0;
  child.signal = 0;
  child.printed.clear();
}

Finished run_to_end(const std::string& program, const std::vector<std::string>& arguments,
                    const ChildSetup& setup, double timeout_seconds) {
  Finished finished;
  std::vector<Child> children(1);
  Child& child = children[0];
  const double started = monotonic_seconds();
  finished.started = start_child(program, arguments, child, finished.error, setup);
  if (!finished.started) return finished;
  const double deadline = started + timeout_seconds;
  while (child.running) {
    const double left = deadline - monotonic_seconds();
    if (timeout_seconds > 0 && left <= 0) {
      platform::kill_child(child);
      finished.timed_out = true;
    } else {
      platform::wait_on_child(children, timeout_seconds > 0 ? static_cast<int>(left * 1000.0) + 1 : 1000,
                              timeout_seconds > 0);
    }
  }
  finished.seconds = monotonic_seconds() - started;
  finished.exit_code = child.exit_code;
  finished.signal = child.signal;
  finished.printed = std::move(child.printed);
  return finished;
}

}  // namespace kestro::system
