// Tone with noise: with both on, the mixer ANDs the square and the noise bit,
// so the output is high only where both are. The tone's fundamental stays, at
// half its amplitude, under a rasp whose colour is the noise's shift rate.
// A stretch of many tone cycles of that, rendered with the AY model
// (chip/ay_render.h), is a looped sample. The waveform depends on how many
// times the noise shifts in a tone cycle only, so notes whose ratio is alike
// (within ratio_steps_per_octave) share a sample as transpositions.
#pragma once

#include <cstdint>

#include "chip/ay_render.h"

namespace kestro::chip {

// Ratios whose steps are the same share a sample: a shared note's noise
// shifts at most half a step (a semitone) from the chip's rate, which the ear
// does not tell from it in a noise.
inline constexpr int ratio_steps_per_octave = 6;
// Noise of period 1 or 2 shifts 55,000 times a second or more: white as far
// as the ear hears, whatever the ratio. Such notes share a sample by the tone
// alone, one for each half-octave, so that its loop lasts about as long at
// each of them.
inline constexpr int white_noise_period = 2;
inline constexpr int white_bands_per_octave = 2;

// The looped sample of a ratio, rendered for one note's registers: its tone
// and noise periods, `per_tone_cycle` values a tone cycle (even: each half of
// a tone cycle takes as many values), `tone_cycles` of them in the loop, and
// what the notes that share it have alike: the ratio's step (the noise's
// shifts a tone cycle are 2^(step / ratio_steps_per_octave)), or for white
// noise the tone's band. It plays at tone frequency × per_tone_cycle.
struct ToneNoiseLoop {
  bool white;
  std::int16_t step;
  std::uint16_t tone_period;
  std::uint8_t noise_period;
  std::uint32_t per_tone_cycle, tone_cycles, length;
};
// False where the tone is above hearing. Periods as the chip reads them (0 as 1).
bool tone_noise_loop(int tone_period, int noise_period, ToneNoiseLoop& loop);
// Whether notes with the two loops share a sample.
bool same_tone_noise(const ToneNoiseLoop& a, const ToneNoiseLoop& b);
// How many events (tone edges, noise shifts, values) rendering the loop
// takes: what its share of a conversion's time is reckoned by.
double tone_noise_events(const ToneNoiseLoop& loop);

// Where the noise register stands as the loop starts: any state of the
// 17-bit register but 0 lies on its one cycle; this one is far from the
// register's reset state of 1, whose first 16 bits are mostly 0.
inline constexpr std::uint32_t tone_noise_start_bits = 0x1A5E3;

// Renders the loop in order, a block at a time: start it, then fill. The
// AY model's render (chip/ay_render.h) step for step, kept to what a fixed
// level with tone and noise needs (the loop is too short to meet an
// envelope step): the same events in the same order, so the same values, in
// a fraction of the time.
struct ToneNoiseRender {
  double cycles_per_value, tone_half, noise_shift;
  double tone_due, noise_due;
  bool tone_out;
  NoiseRegister noise;
};
void start_tone_noise(ToneNoiseRender& render, const ToneNoiseLoop& loop);
void fill_tone_noise(ToneNoiseRender& render, std::uint32_t count, std::int8_t* out);

}  // namespace kestro::chip
