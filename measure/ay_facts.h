// What one AY channel does in each frame of a recording: its tone, noise,
// volume and envelope, whether the chip's output is heard, and the pitch an
// ear would give it.
//
// This is the measurement's own reading of the registers, an independent
// check of chip/: the rules below for when a channel is heard and at what
// pitch are written here from the registers alone, not taken from the sound
// analysis of `/s` (chip/sound_analysis.h), which decides the same things
// from a PT3 sample's lines. Only the chip's physical facts (clock, frame
// rate, shapes, the limits of hearing) come from chip/ay_chip.h.
//
// When a channel is heard. The chip multiplies the channel's level by
// (tone OR tone off) AND (noise OR noise off), so:
//   - fixed volume (bit 4 of R8+c clear): heard when the volume is above 0 and
//     the tone is on at an audible pitch (20 kHz and below: period 6 and up) or
//     the noise is on. With both off the output is a constant level, which is
//     not heard (a level changing from frame to frame clicks, but the frame
//     itself holds no waveform), so such frames count as silent.
//   - envelope mode (bit 4 set): with tone or noise on, heard while the shape
//     moves (a repeating shape, or a one-shot shape in its first ramp at the
//     frame's middle) or holds at 15 (shapes 11 and 13); a one-shot that has
//     ended at 0 is silent. With tone and noise off the envelope's own waveform
//     is the output: heard for a repeating shape of 20 Hz and above, where it
//     has a pitch (slower, its ramps are steps of a level that moves, as
//     chip/ay_chip.h has it: silent, like a fixed level changed from frame to
//     frame); a one-shot shape alone is one ramp of a level, a click at most:
//     silent.
// The envelope is followed frame by frame from the last R13 write (w13): one
// step of its 16 per ramp takes 16 * EP chip cycles (EP 0 taken as 1), at
// 1773400 cycles a second and 50.02 frames a second (the 128's 70908 CPU
// cycles a frame).
//
// Pitch. Where the tone is on at an audible pitch it is the tone's,
// 1773400 / (16 * period), envelope or noise notwithstanding. Without tone, a
// repeating envelope without noise sounds at 1773400 / (256 * EP) (sawtooth
// shapes 8, 12) or / (512 * EP) (triangle shapes 10, 14), from 20 Hz on.
// Noise alone and the one-shot shapes have no pitch.
#pragma once

#include <vector>

#include "chip/ay_chip.h"
#include "measure/ay_frames.h"

namespace kestro::measure {

using chip::highest_heard_hz;
using chip::lowest_heard_hz;  // the lowest pitch, and a repeating envelope heard alone

struct ChannelFacts {
  int tone_period = 0;      // R(2c) + 256 * (R(2c+1) & 15), 0 as the chip takes it (as 1)
  double tone_hz = 0;       // clock / (16 * period)
  bool tone_on = false;     // bit c of R7 clear
  bool noise_on = false;    // bit 3+c of R7 clear
  int volume = 0;           // R(8+c) & 15
  bool envelope = false;    // bit 4 of R(8+c): the envelope drives the level
  int envelope_shape = 0;   // R13
  int envelope_period = 0;  // R11 + 256 * R12
  double envelope_hz = 0;   // a repeating shape's audible frequency, else 0
  bool heard = false;       // the channel's output is heard in this frame
  double pitch_hz = 0;      // the pitch heard, 0 for none

  bool tone_heard() const { return heard && tone_on && tone_hz <= highest_heard_hz; }
  bool plain_tone() const { return tone_heard() && !noise_on && !envelope; }
};

// Channel `channel` (0 = A) of every frame of the recording.
std::vector<ChannelFacts> channel_facts(const AyRecording& recording, int channel);

}  // namespace kestro::measure
