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

// Where the bank's samples stand: 1-based sample numbers and their offsets.
struct Tunings {
  double tone_base;  // cents (of 1 Hz) of the middle tone sample at C-5
  int first_tone, noise, first_shape[envelope_shapes], silence;
  double tone_offset[tone_tunings], shape_offset[shape_tunings];
  // The buzzers rendered, from sample first_buzzer on, and the cents (of
  // 1 Hz) each plays at C-5 less those of the tone it renders.
  int first_buzzer, buzzer_count;
  std::uint8_t buzzer_shape[max_buzzers];
  BuzzerLoop buzzers[max_buzzers];
  double buzzer_c5_cents[max_buzzers], buzzer_rate_cents[max_buzzers];
  // The noise notes rendered, from sample first_noise_note on.
  int first_noise_note, noise_note_count;
};

// Fills the bank of `sounds` for the module's table.
Tunings make_samples(const TuningChoice& tuning, ChipSounds& sounds);

// Adds a rendered sample for each of the buzzers (at most max_buzzers, each
// with a loop that buzzer_loop accepts).
void add_buzzers(const BuzzerRatio* ratios, int count, Tunings& tunings, ChipSounds& sounds);
// Adds a rendered sample for each of the noise notes, after the buzzers (at
// most as many as IT's 99 leave), named for the PT3 sample it plays
// (`pt3_samples`, and `modules`: 1 for a TurboSound song's second module).
void add_noise_notes(const NoiseNote* notes, const std::uint8_t* pt3_samples, const std::uint8_t* modules, int count,
                     Tunings& tunings, ChipSounds& sounds);
// The buzzer sample (index into tunings.buzzers) that plays a ratio, −1 for none.
int find_buzzer(const Tunings& tunings, const BuzzerRatio& ratio);

// The first sample of the tunings of an envelope shape's wave.
int first_shape_sample(const Tunings& tunings, WaveKind wave);

// The played note and sample of a bank spread over a semitone that sound at
// `cents` (of 1 Hz).
void tune(double cents, double base, const double* offsets, int tunings, int first_sample, std::uint8_t& played,
          std::uint8_t& sample);

}  // namespace kestro::chip
