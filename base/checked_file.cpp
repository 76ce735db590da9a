#include "base/checked_file.h"

#include "base/console_text.h"
#include "base/failure.h"
#include "base/messages.h"
#include "system/files.h"

namespace kestro {
namespace {

[[noreturn]] void fail_open(const char* path, const char* mode) {
  console_printf(messages::cant_open, path, mode[0] == 'r' ? "read" : "write");
  end_run(1);
}

}  // namespace

std::FILE* checked_open(const char* path, const char* mode) {
  std::FILE* file = mode[0] == 'r' ? system::open_for_reading(path) : system::open_for_writing(path);
  if (file == nullptr) fail_open(path, mode);
  return file;
}

std::FILE* checked_open_output(const char* path, system::StagedOutput& output) {
  if (!system::open_output(path, output)) fail_open(path, "wb");
  return output.file;
}

void checked_close_output(system::StagedOutput& output) {
  if (!system::close_output(output)) fail_with(messages::close_error);
}

// The buffer is written out and checked before the close: the C runtime
// under wine drops the error of the write that its fclose makes, and a
// runtime may carry on after failing to write a buffer out with only the
// error flag to tell.
void checked_close(std::FILE* file) {
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) fail_with(messages::close_error);
}

void checked_write_block(const void* data, std::size_t size, std::FILE* file) {
  if (std::fwrite(data, size, 1, file) != 1 || std::ferror(file) != 0) fail_write();
}

}  // namespace kestro
