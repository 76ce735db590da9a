// One AY channel's output rendered straight from a recording's registers by
// the project's AY model (chip/ay_render.h). kestro-chip-measure --ay-model
// measures this in place of an IT rendering, which shows what the measurement
// itself makes of the chip's own sound: the best figures a rendering can get.
// Frame n's registers sound for frame n's 20 ms (tick n).
#pragma once

#include <vector>

#include "measure/ay_frames.h"

namespace kestro::measure {

// Channel `channel` (0 = A), `samples_per_frame` samples a frame at
// `sample_rate`, one frame after another; full scale is the loudest level.
std::vector<float> render_ay_channel(const AyRecording& recording, int channel, int sample_rate,
                                     int samples_per_frame);

}  // namespace kestro::measure
