// The sample bank and its tuning: the chip's waveforms (chip/ay_waves.h) as
// IT samples at finely spaced tunings around where the module's frequency
// table puts its notes, and the choice of played note and sample that sounds
// closest to a pitch.
#pragma once

#include <cmath>
#include <cstdint>

#include "chip/chip_sounds.h"
#include "chip/pt3_player.h"

namespace kestro::chip {

inline constexpr double cents_per_semitone = 100;

inline double cents_of(double hz) { return 1200 * std::log2(hz); }

// A sound rendered into a sample of its own, beyond the bank: a buzzer (its
// shape and loop), tone with noise (its loop), or a noise note (its number
// among the noise notes given to add_rendered). Sounds that are the same up
// to a transposition are one.
enum class RenderedKind : std::uint8_t { buzzer, tone_noise, noise_note };
struct RenderedSound {
  RenderedKind kind;
  BuzzerRatio buzzer;
  BuzzerLoop loop;
  ToneNoiseLoop tone_noise;
  int noise_note;
};

// The noise notes the sounds may render, and the PT3 sample (and module: 1
// for a TurboSound song's second) each is named for.
struct NoiseNoteChoice {
  const NoiseNote* notes;
  const std::uint8_t* pt3_samples;
  const std::uint8_t* modules;
};
bool same_rendered(const RenderedSound& a, const RenderedSound& b);

// Where the bank's samples stand: 1-based sample numbers and their offsets.
struct Tunings {
  double tone_base;  // cents (of 1 Hz) of the middle tone sample at C-5
  int first_tone, noise, first_shape[envelope_shapes], silence;
  double tone_offset[tone_tunings], shape_offset[shape_tunings];
  // The sounds rendered, from sample first_rendered on, and the cents (of
  // 1 Hz) each plays at C-5 less those of the tone it renders.
  int first_rendered, rendered_count;
  RenderedSound rendered[max_rendered];
  double rendered_c5_cents[max_rendered], rendered_rate_cents[max_rendered];
};

// Fills the bank of `sounds` for the module's table.
Tunings make_samples(const TuningChoice& tuning, ChipSounds& sounds);

// Adds a rendered sample for each sound, in the order given (the most frames
// won first), as long as samples are left: at most max_rendered. A buzzer's
// loop is one buzzer_loop accepts; a noise note is one of `noise`'s.
void add_rendered(const RenderedSound* rendered, int count, const NoiseNoteChoice& noise, Tunings& tunings,
                  ChipSounds& sounds);
// The rendered sample (index into tunings.rendered) that plays a sound, −1 for none.
int find_rendered(const Tunings& tunings, const RenderedSound& sound);

// The first sample of the tunings of an envelope shape's wave.
int first_shape_sample(const Tunings& tunings, WaveKind wave);

// The played note and sample of a bank spread over a semitone that sound at
// `cents` (of 1 Hz).
void tune(double cents, double base, const double* offsets, int tunings, int first_sample, std::uint8_t& played,
          std::uint8_t& sample);

}  // namespace kestro::chip
