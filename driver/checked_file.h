// File operations that either succeed or end the run.
//
// Every write to an output file is tested: a byte, a block, a formatted
// write, a position query or change that fails ends the run through
// fail_write; a failed close prints "\nClose error!\n\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

void checked_close(std::FILE* file);
void checked_put_byte(unsigned value, std::FILE* file);  // low 8 bits
void checked_write_block(const void* data, std::size_t size, std::FILE* file);
void checked_printf(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::int32_t checked_get_position(std::FILE* file);
void checked_set_position(std::FILE* file, std::int32_t position);

}  // namespace kestro
