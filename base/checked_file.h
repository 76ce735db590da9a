// File operations that either succeed or end the run.
//
// Every write to an output file is tested: a block write that fails ends
// the run through fail_write; a failed close prints "\nClose error!\n\n".
#pragma once

#include <cstddef>
#include <cstdio>

#include "system/outputs.h"

namespace kestro {

// An open file of the run. When the run ends early the file is closed in the
// ordinary way as the stack unwinds, writing out its buffer: what was written
// stays on disk as far as it got.
class OpenFile {
 public:
  explicit OpenFile(std::FILE* file) : file_(file) {}
  ~OpenFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::FILE* get() const { return file_; }
  // Hands the file over to checked_close.
  std::FILE* release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
  }

 private:
  std::FILE* file_;
};

// Opens a path as typed with mode "rb" or "wb". A path that cannot be opened,
// and for reading one that is not a regular file, ends the run with
// "\nCan't open file \"%s\" for %s!\n\n".
std::FILE* checked_open(const char* path, const char* mode);

void checked_close(std::FILE* file);

// Opens an output of the run for binary writing (system/outputs.h): a disk
// file through a temporary file beside it, a device or pipe directly. A name
// that cannot be written ends the run with "\nCan't open file \"%s\" for
// write!\n\n", before anything is created.
std::FILE* checked_open_output(const char* path, system::StagedOutput& output);

// Closes the output, its bytes written out; "\nClose error!\n\n" on failure.
// A staged output waits for commit_outputs.
void checked_close_output(system::StagedOutput& output);
void checked_write_block(const void* data, std::size_t size, std::FILE* file);

}  // namespace kestro
