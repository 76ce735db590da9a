// What each platform's outputs file (outputs_posix.cpp, outputs_windows.cpp)
// gives the portable part in outputs.cpp: the system calls that stage,
// put in place and remove an output. Only the system layer includes it.
#pragma once

#include <cstdio>

#include "system/outputs.h"

namespace kestro::system {

// Given to the platform files by outputs.cpp:
// The record as closed, nothing open, no temporary file.
void reset_output(StagedOutput& output);
// Sets output.temporary to the next "TARGET.kestro-PID-N.tmp", or with
// `short_form` "FOLDER/kestro-PID-N.tmp". False when it does not fit.
bool name_temporary(StagedOutput& output, bool short_form);
// The output staged on `file`, the stream over its temporary file; with no
// stream (nullptr) the temporary file is discarded and the result is false.
bool stage_on(StagedOutput& output, std::FILE* file);

}  // namespace kestro::system

namespace kestro::system::platform {

// The process's id, for the temporary file's name.
unsigned long process_id();

// Writes the system's buffers of an open file to the disk. False when that fails.
bool sync_to_disk(std::FILE* file);

// Holds off, then lets through again, whatever would end the process while
// outputs are put in place (signals on POSIX, Ctrl+C on Windows).
void hold_ending();
void release_ending();

// Renames the closed staged output's temporary file to its target,
// replacing it. False when that fails.
bool put_in_place(StagedOutput& output);

// Removes the output's temporary file.
void remove_temporary(const StagedOutput& output);

}  // namespace kestro::system::platform
