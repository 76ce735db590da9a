// Output files that a run writes whole or not at all.
//
// A disk file is written to a temporary file beside the file it will
// replace or make (its target: the name with every link followed, so a link
// keeps working), and renamed into place only once the whole run has
// succeeded. A failure, or a signal that ends the process (Ctrl+C, SIGTERM,
// SIGHUP, SIGPIPE...), removes the temporary file and leaves every existing
// file as it was. The temporary file is named
//   TARGET.kestro-PID-N.tmp
// (PID the process's id, N a count within it; "kestro-PID-N.tmp" when the
// target's own name is too long for that), created only where no file of
// that name exists, so parallel runs never share one. A device or a pipe
// (/dev/null, /dev/stdout, a FIFO with a reader; NUL on Windows) keeps no
// file: its bytes are streamed to it as they come.
#pragma once

#include <csignal>
#include <cstdio>

#include "system/names.h"

namespace kestro::system {

enum class OutputWay : unsigned char {
  closed,    // nothing open, no temporary file
  staged,    // written to `temporary`, renamed to `target` by commit_outputs
  streamed,  // a device or pipe, written to directly
};

// One output of a run. The records must be static: the handler of a signal
// that ends the process reads their temporary names.
struct StagedOutput {
  char target[full_name_bytes];
  char temporary[full_name_bytes];
  std::FILE* file;
  OutputWay way;
  bool replaces;                  // the target existed: it is replaced, keeping its mode
  unsigned kept_mode;             // the old file's mode bits (POSIX) or attributes (Windows)
  volatile sig_atomic_t pending;  // the temporary file may exist
};

// Opens `path` for binary writing as described above; `output` must be
// closed (a fresh static record, or discarded). False, with nothing created,
// when the name cannot be written: a folder, a missing folder or one that
// takes no new file, an existing file that may not be written (read-only,
// as an ordinary open for writing would find it), a FIFO that nobody reads
// (refused at once, never waited for), a chain of links that loops; on
// Windows also a device name ("nul.it", "CON", "COM1.txt", "\\.\COM1"):
// only disk files are written, except the bare name "NUL", which discards
// the bytes.
bool open_output(const char* path, StagedOutput& output);

// Closes the file, writing out its buffer (and, for a file that replaces
// another, to the disk before the rename can show it). False when that
// fails; the temporary file stays for discard_output.
bool close_output(StagedOutput& output);

// Puts the closed staged outputs in place, in their order, with the signals
// that end a run held off meanwhile. -1 when all are in place, else the index
// of the one that could not be (those before it are in place).
int commit_outputs(StagedOutput* const* outputs, int count);

// Closes the file if it is open and removes the temporary file: the target
// stays as it was. Nothing happens to an output already put in place.
void discard_output(StagedOutput& output);

}  // namespace kestro::system
