// One AY channel's output rendered straight from a recording's registers: the
// tone's square, the 17-bit noise register, the envelope's shapes and the DAC
// levels as ../shared/pt3-playback.md gives them. kestro-chip-measure --ay-model
// measures this in place of an IT rendering, which shows what the measurement
// itself makes of the chip's own sound: the best figures a rendering can get.
//
// Frame n's registers sound for frame n's 20 ms (tick n); an R13 write restarts
// the envelope at the frame's start. The chip is followed event by event at
// 1773400 Hz and each output sample is the mean over its span (a box filter),
// so tones above the output's Nyquist frequency come out as their mean level,
// not as aliases. The chip's output is unipolar; what a real machine's
// coupling capacitor passes is rendered instead: tone and noise swing around
// the middle of their level, a repeating envelope heard alone (as ay_facts.h
// has it) around the mean of the DAC's levels, and everything else, a
// constant level or the slow drift of one, is silence. A tone above 20 kHz
// counts as off.
#pragma once

#include <vector>

#include "measure/ay_frames.h"

namespace kestro::measure {

// Channel `channel` (0 = A), `samples_per_frame` samples a frame at
// `sample_rate`, one frame after another; full scale is the loudest level.
std::vector<float> render_ay_channel(const AyRecording& recording, int channel, int sample_rate,
                                     int samples_per_frame);

}  // namespace kestro::measure
