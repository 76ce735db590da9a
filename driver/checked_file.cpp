#include "driver/checked_file.h"

#include <cstdarg>

#include "driver/failure.h"
#include "driver/messages.h"

namespace kestro {

// The buffer is written out and checked before the close: the C runtime
// under wine drops the error of the write that its fclose makes, and a
// runtime may carry on after failing to write a buffer out (the Windows one
// does inside fseek) with only the error flag to tell.
void checked_close(std::FILE* file) {
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) fail_with(messages::close_error);
}

void checked_put_byte(unsigned value, std::FILE* file) {
  if (std::fputc(static_cast<int>(value & 0xFF), file) == EOF) fail_write();
}

void checked_write_block(const void* data, std::size_t size, std::FILE* file) {
  if (std::fwrite(data, size, 1, file) != 1 || std::ferror(file) != 0) fail_write();
}

// The error flag is asked too: mingw-w64's printf, which the Windows build
// uses, counts the characters it formatted even when writing them failed.
void checked_printf(std::FILE* file, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file, format, args);
  va_end(args);
  if (written < 0 || std::ferror(file) != 0) fail_write();
}

std::int32_t checked_get_position(std::FILE* file) {
  const long position = std::ftell(file);
  if (position < 0 || position > INT32_MAX) fail_write();
  return static_cast<std::int32_t>(position);
}

// The buffer is written out first and checked: the Windows C runtime's fseek
// ignores a failure to write it (glibc's reports it, at the same point).
void checked_set_position(std::FILE* file, std::int32_t position) {
  if (std::fflush(file) != 0 || std::fseek(file, position, SEEK_SET) != 0) fail_write();
}

}  // namespace kestro
