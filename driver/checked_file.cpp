#include "driver/checked_file.h"

#include <cstdarg>

#include "driver/failure.h"
#include "driver/messages.h"

namespace kestro {

void checked_close(std::FILE* file) {
  if (std::fclose(file) != 0) fail_with(messages::close_error);
}

void checked_put_byte(unsigned value, std::FILE* file) {
  if (std::fputc(static_cast<int>(value & 0xFF), file) == EOF) fail_write();
}

void checked_write_block(const void* data, std::size_t size, std::FILE* file) {
  if (std::fwrite(data, size, 1, file) != 1) fail_write();
}

void checked_printf(std::FILE* file, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file, format, args);
  va_end(args);
  if (written < 0) fail_write();
}

std::int32_t checked_get_position(std::FILE* file) {
  const long position = std::ftell(file);
  if (position < 0 || position > INT32_MAX) fail_write();
  return static_cast<std::int32_t>(position);
}

void checked_set_position(std::FILE* file, std::int32_t position) {
  if (std::fseek(file, position, SEEK_SET) != 0) fail_write();
}

}  // namespace kestro
