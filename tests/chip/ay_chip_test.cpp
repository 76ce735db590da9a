// The AY's facts as chip/ holds them, against the chip as it is documented:
// the noise generator, the square, the envelope's shapes, and the whole chip
// rendered and panned.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <string>
#include <vector>

#include "chip/ay_chip.h"
#include "chip/ay_render.h"
#include "chip/ay_waves.h"
#include "chip/buzzer.h"
#include "chip/tone_noise.h"

namespace kestro::testing {
namespace {

// The first 64 bits the noise gives from its start, bit 0 first.
constexpr char noise_prefix[] = "1000000000000000010000000000000100100000000001000001000000010010";

// The generator written another way: 17 cells, shifted towards cell 0, the
// cell that comes in at 16 the XOR of cells 0 and 3.
struct CellRegister {
  std::bitset<17> cells{1};
  bool shift() {
    const bool out = cells[0];
    const bool in = cells[0] != cells[3];
    cells >>= 1;
    cells[16] = in;
    return out;
  }
};

// The noise sample is one bit a sample, +peak for 1; the sample loops as a
// whole, so it must hold exactly one period.
TEST(AyChip, TheNoiseIsThe17BitGeneratorAndRepeatsAfter131071Shifts) {
  std::vector<std::int8_t> data(chip::noise_length + 64);
  chip::NoiseRegister noise;
  chip::fill_wave(chip::wave_noise, 0, static_cast<std::uint32_t>(data.size()), data.data(), noise);
  for (std::size_t i = 0; i + 1 < sizeof noise_prefix; ++i)
    ASSERT_EQ(data[i] > 0, noise_prefix[i] == '1') << "bit " << i;
  CellRegister cells;
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i] > 0, cells.shift()) << "bit " << i;
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(data[i], data[chip::noise_length + i]) << i;

  chip::NoiseRegister from_start;
  std::uint32_t shifts = 0;
  do {
    chip::next_noise_bit(from_start);
    ++shifts;
  } while (from_start.bits != 1 && shifts <= chip::noise_length);
  EXPECT_EQ(shifts, 131071u);
  EXPECT_EQ(chip::wave_length(chip::wave_noise), 131071u);
}

TEST(AyChip, TheSquareIsHalfHighHalfLow) {
  const std::uint32_t length = chip::wave_length(chip::wave_tone);
  std::vector<std::int8_t> data(length);
  chip::NoiseRegister unused;
  chip::fill_wave(chip::wave_tone, 0, length, data.data(), unused);
  for (std::uint32_t i = 0; i < length; ++i) {
    EXPECT_EQ(data[i], i < length / 2 ? data[0] : -data[0]) << i;
  }
  EXPECT_GT(data[0], 0);
}

// Each R13 shape, step by step from its restart: its first ramp, then what
// the shape does (ramp on, or hold a level).
TEST(AyChip, EachEnvelopeShapeRampsAndThenDoesWhatItsTableSays) {
  struct Case {
    int shape;
    const char* first;  // "fall" or "rise"
    const char* then;   // "fall", "rise", "0" or "15"
    bool triangle;
  };
  const Case cases[] = {
      {0, "fall", "0", false},     {3, "fall", "0", false},      {4, "rise", "0", false},
      {7, "rise", "0", false},     {8, "fall", "fall", false},   {9, "fall", "0", false},
      {10, "fall", "rise", true},  {11, "fall", "15", false},    {12, "rise", "rise", false},
      {13, "rise", "15", false},   {14, "rise", "fall", true},   {15, "rise", "0", false},
  };
  const auto ramp = [](const std::string& kind, int step) { return kind == "fall" ? 15 - step : step; };
  for (const Case& c : cases) {
    SCOPED_TRACE("shape " + std::to_string(c.shape));
    const auto shape = static_cast<std::uint8_t>(c.shape);
    const std::string then = c.then;
    const bool repeats = then == "fall" || then == "rise";
    for (int step = 0; step < 16; ++step) EXPECT_EQ(chip::envelope_level(shape, step), ramp(c.first, step)) << step;
    for (std::uint32_t later : {16u, 23u, 31u, 32u, 47u, 48u, 1000u}) {
      const int expected = !repeats ? std::stoi(then)
                           : later / 16 % 2 == 1 ? ramp(then, static_cast<int>(later % 16))
                                                 : ramp(c.first, static_cast<int>(later % 16));
      EXPECT_EQ(chip::envelope_level(shape, later), expected) << later;
    }
    EXPECT_EQ(chip::shape_repeats(shape), repeats);
    EXPECT_EQ(chip::shape_sustains(shape), repeats || then == "15");
    EXPECT_EQ(chip::envelope_divider(shape), c.triangle ? 512 : 256);
  }
}

// A tone on one channel at a time: the stereo mix puts A on the left, B in
// the middle, C on the right; mono puts each in the middle.
TEST(AyRender, TheChannelsArePannedALeftBCentreCRight) {
  struct Pan {
    double left, right;
  };
  const Pan stereo[] = {{2.0 / 3, 0}, {1.0 / 3, 1.0 / 3}, {0, 2.0 / 3}};
  constexpr int samples = 960;
  for (const bool mono : {false, true}) {
    for (int c = 0; c < chip::ay_channels; ++c) {
      SCOPED_TRACE(std::string(mono ? "mono" : "stereo") + ", channel " + std::to_string(c));
      chip::AyFrame frame;
      frame.r[2 * c] = 100;                                                     // 1108 Hz
      frame.r[chip::r_mixer] = static_cast<std::uint8_t>(0x3F & ~(1 << c));  // its tone alone
      frame.r[chip::r_volume + c] = 15;
      chip::AyChipRender chip_render;
      chip::start_chip_render(chip_render, 48000, mono);
      std::vector<float> left(samples), right(samples);
      chip::render_chip_frame(chip_render, frame, left.data(), right.data(), samples);

      chip::AyChannelRender alone;
      chip::start_channel_render(alone, c, 48000);
      chip::enter_channel_frame(alone, frame);
      std::vector<float> channel(samples);
      chip::render_channel_samples(alone, channel.data(), samples);
      double swing = 0;
      for (float v : channel) swing = std::fmax(swing, std::fabs(v));
      EXPECT_NEAR(swing, 0.5, 0.01);  // a square at level 15 swings ±0.5

      const Pan pan = mono ? Pan{1.0 / 3, 1.0 / 3} : stereo[c];
      for (int i = 0; i < samples; ++i) {
        ASSERT_NEAR(left[i], pan.left * channel[i], 1e-6) << i;
        ASSERT_NEAR(right[i], pan.right * channel[i], 1e-6) << i;
      }
    }
  }
}

// A buzzer's loop: the fewest tone cycles whose envelope cycles come within
// a few per cent of the chip's ratio, the same counts for a transposition,
// and a rendering that closes on itself (played twice, the loop repeats).
TEST(AyChip, ABuzzersLoopSpansWholeToneAndEnvelopeCyclesAndCloses) {
  struct Case {
    const char* name;
    chip::BuzzerRatio ratio;
    std::uint32_t tone_cycles, envelope_cycles;
  };
  const Case cases[] = {
      {"triangle, 32 EP = 4 T", {10, 600, 75}, 4, 1},
      {"the same an octave down", {10, 1200, 150}, 4, 1},
      {"near it: the envelope 1 % off", {10, 636, 79}, 4, 1},
      {"saw, 16 EP = T / 11.6", {8, 186, 1}, 2, 23},
      {"saw up, 5 envelope cycles to 3 tone cycles", {12, 400, 15}, 3, 5},  // 16 · 15 · 5 / 3 = 400
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip::BuzzerLoop loop{};
    ASSERT_TRUE(chip::buzzer_loop(c.ratio, loop));
    EXPECT_EQ(loop.tone_cycles, c.tone_cycles);
    EXPECT_EQ(loop.envelope_cycles, c.envelope_cycles);
    EXPECT_GE(loop.length / loop.tone_cycles, 64u);
    std::vector<std::int8_t> twice(2 * loop.length);
    chip::BuzzerRender render;
    chip::start_buzzer(render, c.ratio, loop);
    chip::fill_buzzer(render, static_cast<std::uint32_t>(twice.size()), twice.data());
    int moved = 0, low = 127, high = -128;
    for (std::uint32_t i = 0; i < loop.length; ++i) {
      moved = std::max(moved, std::abs(twice[i] - twice[i + loop.length]));
      low = std::min<int>(low, twice[i]);
      high = std::max<int>(high, twice[i]);
    }
    EXPECT_LE(moved, 1);
    EXPECT_GT(high - low, 100);  // the gated shape, not a constant
  }
}

// Tone with noise: the loop is the AY model's own output for the note's
// registers (tone and noise on, level 15), value for value, over whole tone
// cycles; its rate near 40 kHz at that note; the level the model's, so the
// gate shut (tone low) is the square's low value and the AND open its high.
TEST(AyChip, AToneWithNoiseLoopIsTheModelsOutput) {
  struct Case {
    const char* name;
    int tone_period, noise_period;
  };
  const Case cases[] = {{"bass under the fastest noise", 700, 1}, {"middle, slow noise", 120, 17}, {"high tone", 28, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip::ToneNoiseLoop loop{};
    ASSERT_TRUE(chip::tone_noise_loop(c.tone_period, c.noise_period, loop));
    EXPECT_EQ(loop.length, loop.tone_cycles * loop.per_tone_cycle);
    EXPECT_EQ(loop.per_tone_cycle % 2, 0u);
    const double rate = chip::generator_hz(c.tone_period) * loop.per_tone_cycle;
    EXPECT_NEAR(rate, 40000, 40000 * 0.15);
    EXPECT_GT(loop.length / rate, 0.2);  // seconds: many tone cycles

    chip::AyChannelRender model;
    chip::start_channel_render(model, 0, 44100);
    model.cycles_per_sample = 16.0 * c.tone_period / loop.per_tone_cycle;
    model.noise.bits = chip::tone_noise_start_bits;
    chip::AyFrame frame;
    frame.r[0] = static_cast<std::uint8_t>(c.tone_period & 0xFF);
    frame.r[1] = static_cast<std::uint8_t>(c.tone_period >> 8);
    frame.r[6] = static_cast<std::uint8_t>(c.noise_period);
    frame.r[7] = 0x36;  // A: tone and noise on
    frame.r[8] = 15;
    frame.r[11] = frame.r[12] = 0xFF;
    chip::enter_channel_frame(model, frame);
    std::vector<float> expected(loop.length);
    chip::render_channel_samples(model, expected.data(), static_cast<int>(loop.length));

    std::vector<std::int8_t> rendered(loop.length);
    chip::ToneNoiseRender render;
    chip::start_tone_noise(render, loop);
    for (std::uint32_t at = 0; at < loop.length; at += 1000)  // in blocks, as the writer asks
      chip::fill_tone_noise(render, std::min<std::uint32_t>(1000, loop.length - at), rendered.data() + at);
    int mismatches = 0, open_while_low = 0;
    double sum = 0;
    const std::uint32_t half = loop.per_tone_cycle / 2;
    for (std::uint32_t i = 0; i < loop.length; ++i) {
      mismatches += rendered[i] != static_cast<int>(std::lround(expected[i] * 192));
      sum += rendered[i];
      const std::uint32_t phase = i % loop.per_tone_cycle;  // the tone rises at the loop's start
      if (phase > half && phase + 1 < loop.per_tone_cycle) open_while_low += rendered[i] != -96;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(open_while_low, 0);
    EXPECT_NEAR(sum / loop.length, -48, 6);  // the AND open a quarter of the time: 96 · (2 · 0.25 − 1)
  }
}

}  // namespace
}  // namespace kestro::testing
