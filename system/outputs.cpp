// Output files, what every platform does alike: the temporary file's name,
// the close, the commit in order and the discard. The system calls come
// from the platform's file (system/outputs_platform.h).
#include "system/outputs.h"

#include <cstring>

#include "system/names.h"
#include "system/outputs_platform.h"

namespace kestro::system {
namespace {
unsigned temporary_count = 0;
}  // namespace

void reset_output(StagedOutput& output) {
  output.file = nullptr;
  output.way = OutputWay::closed;
  output.replaces = false;
  output.kept_mode = 0;
  output.pending = 0;
}

bool name_temporary(StagedOutput& output, bool short_form) {
  const char* separator = nullptr;
  for (const char* c = output.target; *c != '\0'; ++c) {
    if (is_separator(*c)) separator = c;
  }
  const int folder_length = separator == nullptr ? 0 : static_cast<int>(separator - output.target) + 1;
  const unsigned count = ++temporary_count;
  const unsigned long pid = platform::process_id();
  const int written = short_form ? std::snprintf(output.temporary, sizeof output.temporary, "%.*skestro-%lu-%u.tmp",
                                                 folder_length, output.target, pid, count)
                                 : std::snprintf(output.temporary, sizeof output.temporary, "%s.kestro-%lu-%u.tmp",
                                                 output.target, pid, count);
  return written > 0 && static_cast<std::size_t>(written) < sizeof output.temporary;
}

bool stage_on(StagedOutput& output, std::FILE* file) {
  output.file = file;
  if (file == nullptr) {
    discard_output(output);
    return false;
  }
  output.way = OutputWay::staged;
  return true;
}

bool close_output(StagedOutput& output) {
  if (output.file == nullptr) return true;
  bool written = std::fflush(output.file) == 0 && std::ferror(output.file) == 0;
  // A file put in place of another reaches the disk first, so that a crash
  // after the rename cannot leave an empty file where the old one was.
  if (written && output.way == OutputWay::staged && output.replaces && !platform::sync_to_disk(output.file)) {
    written = false;
  }
  const bool closed = std::fclose(output.file) == 0;
  output.file = nullptr;
  return written && closed;
}

int commit_outputs(StagedOutput* const* outputs, int count) {
  platform::hold_ending();
  int failed = -1;
  for (int i = 0; i < count && failed < 0; ++i) {
    StagedOutput& output = *outputs[i];
    if (output.way != OutputWay::staged) continue;
    if (!platform::put_in_place(output)) {
      failed = i;
    } else {
      output.pending = 0;
      output.way = OutputWay::closed;
    }
  }
  platform::release_ending();
  return failed;
}

void discard_output(StagedOutput& output) {
  if (output.file != nullptr) std::fclose(output.file);
  output.file = nullptr;
  if (output.pending != 0) platform::remove_temporary(output);
  output.pending = 0;
  output.way = OutputWay::closed;
}

}  // namespace kestro::system
