// What a real PT3 player wrote to the AY-3-8910, frame by frame: the
// ay-frames files (gzip-compressed text) read into plain records.
//
//   F frame r0 r1 ... r13 w13     registers after the frame (hex), w13 = 1 when R13 was written
//   END frames loop_position
//   TABLES
//   NOTES p0 ... p95              tone period of each player note (decimal)
//   VOLUMES v0 ... v255           AY volume for channel volume (row) and sample volume (column)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/ay_chip.h"

namespace kestro::measure {

using chip::ay_registers;
using chip::AyFrame;  // R0..R13 after the frame; r13_written: w13, the envelope restarted in this frame
constexpr int ay_notes = 96;

struct AyRecording {
  std::vector<AyFrame> frames;  // frame n at index n
  int end_frames = 0;           // END: the frame count
  int loop_position = 0;        // END: the position the song loops to
  std::array<int, ay_notes> notes{};                       // NOTES
  std::array<std::array<int, 16>, 16> volumes{};           // VOLUMES[channel volume][sample volume]
};

// Reads an ay-frames file, gzip-compressed or plain. On failure returns false
// and says why in `error` (file and line); `recording` is then unspecified.
bool read_ay_frames(const std::string& path, AyRecording& recording, std::string& error);

// The same from the text itself, for tests; `name` goes into messages.
bool parse_ay_frames(const std::string& text, const std::string& name, AyRecording& recording, std::string& error);

}  // namespace kestro::measure
