// Small IT modules for the rendering tests, built from the published layout:
// sample mode (no instruments), looped 16-bit samples with their C5Speed, one
// pattern of cells at tempo 125 like kestro's own modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::testing {

using ItBytes = std::vector<std::uint8_t>;

struct ItFixtureSample {
  std::string name;
  std::vector<std::int16_t> frames;  // the whole sample, looped from start to end
  std::uint32_t c5speed = 8363;      // sample rate of note C-5 (IT note 60)
};

struct ItFixtureCell {
  int row = 0;
  int channel = 0;     // 0-based
  int note = -1;       // IT note 0..119 (C-5 = 60), 254 note cut; -1 none
  int sample = -1;     // 1-based; -1 none
  int volume = -1;     // 0..64; -1 none
};

struct ItFixture {
  int speed = 3;  // ticks per row
  int rows = 64;
  std::vector<ItFixtureSample> samples;
  std::vector<ItFixtureCell> cells;
};

ItBytes build_it(const ItFixture& fixture);

// One period of each waveform, `length` frames, full scale.
std::vector<std::int16_t> square_period(int length);
std::vector<std::int16_t> sawtooth_down_period(int length);
std::vector<std::int16_t> triangle_period(int length);
// Bits of the AY's 17-bit noise register, one frame each, full scale.
std::vector<std::int16_t> ay_noise_bits(int length);

}  // namespace kestro::testing
