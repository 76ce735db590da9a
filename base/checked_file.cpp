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

namespace {
const PendingOutput* pending_output = nullptr;  // the one assembled file not yet written
}  // namespace

PendingOutput::PendingOutput(std::FILE* file, const std::uint8_t* bytes, const std::uint32_t& length,
                             void (*assemble)(void* context), void* context)
    : file_(file), bytes_(bytes), length_(length), assemble_(assemble), context_(context) {
  pending_output = this;
}

PendingOutput::~PendingOutput() { pending_output = nullptr; }

void write_out_pending_output() {
  if (pending_output == nullptr) return;
  const PendingOutput& output = *pending_output;
  pending_output = nullptr;  // once: a failure of this write ends the run through fail_write
  if (output.assemble_ != nullptr) output.assemble_(output.context_);
  if (output.length_ != 0) checked_write_block(output.bytes_, output.length_, output.file_);
}

}  // namespace kestro
