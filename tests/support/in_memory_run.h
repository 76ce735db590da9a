// Runs parts of the converter in this process, with the console captured, so
// a test sees both what was written and the one message of a failure.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/volume_table.h"
#include "pt3/turbosound.h"
#include "tests/support/pt3_builder.h"

namespace kestro::testing {

struct CapturedRun {
  bool ended = false;    // the run ended through RunEnded
  int exit_code = 0;     // its exit code, when it ended
  std::string console;   // everything printed meanwhile
};

// Calls `step` with the console redirected to a scratch stream.
CapturedRun capture_run(const std::function<void()>& step);

// A pt3-file read as a run will read it: the file, its module images and
// song orders, and whether it is a TurboSound song.
struct ReadSong {
  SongFile file;
  TurboSoundLayout layout;
  ModuleImage images[turbosound_chips];  // a shared or one-chip module: images[0] only
  SongOrder orders[turbosound_chips];
};

// `refusal` is the console of a run that ended, else empty.
std::unique_ptr<ReadSong> read_song(const Bytes& bytes, std::string& refusal);

struct MemoryConversion {
  CapturedRun run;
  Bytes it_file;  // what the IT writer wrote: nothing when the run failed
};

// Loads `module` from memory, builds its song order and writes the IT module
// into a temporary file, as the run does after "Converting: ".
MemoryConversion convert_in_memory(const Bytes& module, const VolumeTable& volumes = builtin_volume_table);

// The same with the chip's instruments and samples, as "/s" asks (by default
// with the volume table "/s" takes without "/v").
MemoryConversion convert_with_chip_sounds(const Bytes& module, const VolumeTable& volumes = chip_sounds_volume_table);

}  // namespace kestro::testing
