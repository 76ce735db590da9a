// What each platform's processes file (processes_posix.cpp,
// processes_windows.cpp) gives the portable part in processes.cpp, and what
// that part gives them. Only the system layer includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "system/processes.h"

namespace kestro::system {

// The child as started: running, its process and pipe (-1: none), nothing
// printed or ended yet.
void child_started(Child& child, std::intptr_t process, std::intptr_t output);

}  // namespace kestro::system

namespace kestro::system::platform {

// Ends the running child at once and collects its end and what it printed.
void kill_child(Child& child);

// Waits at most `timeout_ms` for the only child of `children` to end,
// reading what it prints; `deadline`: the run has a timeout to keep.
void wait_on_child(std::vector<Child>& children, int timeout_ms, bool deadline);

}  // namespace kestro::system::platform
