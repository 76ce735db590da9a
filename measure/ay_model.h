// One AY channel's output rendered straight from a recording's registers by
// the project's AY model (chip/ay_render.h). kestro-chip-measure --ay-model
// measures this in place of an IT rendering, which shows what the measurement
// itself makes of the chip's own sound: the best figures a rendering can get.
// Frame n's registers sound for frame n's 20 ms (tick n).
#pragma once

#include <cstdint>
#include <vector>

#include "measure/ay_frames.h"

namespace kestro::measure {

// Where the chip's counters stand when the song starts. The model's own start
// has each tone rising on the first sample, the noise register at 1 and the
// envelope at the start of shape 0 until the first R13 write.
struct AyStartState {
  bool tone_inverted = false;       // each tone falling on the first sample
  std::uint32_t noise_bits = 1;     // 17 bits, not 0
  std::uint8_t envelope_shape = 0;
};

// Channel `channel` (0 = A), `samples_per_frame` samples a frame at
// `sample_rate`, one frame after another; full scale is the loudest level.
std::vector<float> render_ay_channel(const AyRecording& recording, int channel, int sample_rate,
                                     int samples_per_frame, const AyStartState& start = {});

}  // namespace kestro::measure
