// The AY's output rendered from its registers: the project's AY model, used
// by the measurement program (against the recordings of a real player) and
// wherever the chip is to be heard beside the IT module.
//
// Frame by frame: a frame's registers sound for the frame's samples; an R13
// write restarts the envelope at the frame's start. The chip is followed
// event by event at its clock (tone edges, noise shifts, envelope steps, as
// chip/ay_chip.h gives them) and each output sample is the mean over its span
// (a box filter), so tones above the output's Nyquist frequency come out as
// their mean level, not as aliases. The chip's output is unipolar: the level
// where the tone and noise gate is open, 0 where it is shut. What a real
// machine's coupling capacitor passes is rendered instead, the output less
// its slow part: a tone or noise at a fixed level, or under an envelope that
// only drifts (a one-shot shape, or one repeating below lowest_heard_hz),
// swings around the middle of the level; under a repeating envelope heard as
// a sound the gate lets half the envelope's waveform through, and the output
// swings around half the mean of the DAC's levels (a buzzer); a repeating
// envelope heard alone swings around the levels' mean; everything else, a
// constant level or the slow drift of one, is silence. A tone above hearing
// counts as off.
#pragma once

#include <cstdint>

#include "chip/ay_chip.h"

namespace kestro::chip {

// One channel's generators, and what the frame's registers set for it.
// Each channel keeps its own copy of the shared noise register and envelope:
// they follow the same registers and so stay alike.
struct AyChannelRender {
  int channel;               // 0 = A
  double cycles_per_sample;  // clock cycles an output sample spans
  bool tone_out;
  NoiseRegister noise;
  std::uint8_t envelope_shape;
  std::uint32_t envelope_steps;              // since the last restart (kept below 48)
  double tone_due, noise_due, envelope_due;  // clock cycles to the next event
  // From the frame's registers:
  double tone_half, noise_shift, envelope_step;  // clock cycles between events
  bool tone_off, noise_off, from_envelope;
  int fixed_level;
  bool carrier;          // tone or noise on: the gate opens and shuts
  bool envelope_sounds;  // the level from a repeating envelope heard as a sound
  bool envelope_alone;   // the envelope heard alone: it swings around the levels' mean
};

void start_channel_render(AyChannelRender& render, int channel, int sample_rate);

// Takes a frame's registers, at the frame's start.
void enter_channel_frame(AyChannelRender& render, const AyFrame& frame);
// The next `samples` samples under them; full scale (±1) is the loudest
// level's swing.
void render_channel_samples(AyChannelRender& render, float* out, int samples);

// The whole chip as most Spectrum 128 emulators pan it: A left, B centre,
// C right; or all three in the middle.
struct AyChipRender {
  AyChannelRender channels[ay_channels];
  bool mono;
};

void start_chip_render(AyChipRender& render, int sample_rate, bool mono);

// `samples` stereo samples of one frame. Each side's gains add up to 1: A
// gives 2/3 of the left, B 1/3 of each side, C 2/3 of the right (mono: each
// channel 1/3 of both).
void render_chip_frame(AyChipRender& render, const AyFrame& frame, float* left, float* right, int samples);

}  // namespace kestro::chip
