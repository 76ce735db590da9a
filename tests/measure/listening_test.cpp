// The measurement that listens, checked on signals whose answer is known: a
// square's spectrum in semitone bands, the noise and envelope periods of the
// chip as the AY model renders it, its buzzer and its other start, the rules
// of a hit, and the floor's IT module without envelopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "measure/ay_model.h"
#include "measure/it_envelopes.h"
#include "measure/listening.h"
#include "measure/tick_bands.h"

namespace kestro::measure {
namespace {

// One tick of a square of `hz` and amplitude `scale`, band-limited (odd
// harmonics up to 20 kHz), starting at `phase` (0..1).
std::vector<float> square_tick(double hz, double scale = 0.5, double phase = 0) {
  std::vector<float> x(tick_samples);
  for (int n = 0; n < tick_samples; ++n) {
    double v = 0;
    for (int k = 1; k * hz < 20000; k += 2)
      v += std::sin(2 * std::numbers::pi * k * (hz * n / render_rate + phase)) / k;
    x[static_cast<std::size_t>(n)] = static_cast<float>(scale * 4 / std::numbers::pi * v);
  }
  return x;
}

// The power within 2.5 semitones of `hz` (a 20 ms Hann window spreads a
// tone over some 100 Hz either side).
double power_around(const TickSpectrum& s, double hz) {
  double sum = 0;
  for (int b = 0; b < spectrum_bands; ++b)
    if (band_edge_hz(b) >= hz * std::exp2(-2.5 / 12) && band_edge_hz(b + 1) <= hz * std::exp2(2.5 / 12))
      sum += s.power[static_cast<std::size_t>(b)];
  return sum;
}

// 1 kHz: the power of harmonics 1, 3, 5, 7 as 1 : 1/9 : 1/25 : 1/49, nothing
// at the even ones, and nothing counted from 8 kHz on.
TEST(TickSpectrum, AKnownSquaresPowerLiesAtItsOddHarmonics) {
  const TickSpectrum s = tick_bands(square_tick(1000).data());
  const double fundamental = power_around(s, 1000);
  double total = 0;
  for (const float p : s.power) total += p;
  double odd = 0;
  for (const int k : {1, 3, 5, 7}) {
    SCOPED_TRACE("harmonic " + std::to_string(k));
    EXPECT_NEAR(power_around(s, 1000.0 * k) / fundamental, 1.0 / (k * k), 0.05 / (k * k));
    odd += power_around(s, 1000.0 * k);
  }
  EXPECT_GT(odd / total, 0.99);
  for (const int k : {2, 4, 6}) EXPECT_LT(power_around(s, 1000.0 * k) / fundamental, 1e-3) << "harmonic " << k;
  EXPECT_EQ(power_around(s, 9000), 0);
  EXPECT_NEAR(band_edge_hz(spectrum_bands), 7974, 1);
}

// The spectra tell a tone from one a semitone away where the window
// resolves it, from about 1 kHz up (and from its harmonics below: an
// octave), whatever the level and the phase.
TEST(TickSpectrum, TheCosineHearsPitchAndShapeButNotLevelOrPhase) {
  const TickSpectrum tone = tick_bands(square_tick(1000).data());
  struct CosineCase {
    std::string name;
    std::vector<float> tick;
    double low, high;
  };
  const CosineCase cases[] = {
      {"the same square, 20 dB down, in another phase", square_tick(1000, 0.05, 0.3), 0.999, 1.0},
      {"a quarter tone up", square_tick(1029.3), 0.7, 1.0},
      {"a semitone up", square_tick(1059.5), 0, 0.7},
      {"an octave down", square_tick(500), 0, 0.7},
      {"silence", std::vector<float>(tick_samples, 0.0f), 0, 0},
  };
  for (const CosineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double cosine = spectra_cosine(tone, tick_bands(c.tick.data()));
    EXPECT_GE(cosine, c.low);
    EXPECT_LE(cosine, c.high);
  }
}

// Channel A's registers for one frame; B and C stay off.
struct FrameA {
  int period = 0;
  bool tone = false, noise = false;
  int noise_period = 1;
  int volume = 15;  // 16 and up: envelope mode
  int shape = 8;
  int envelope_period = 1;
  bool restart = false;
};

AyRecording recording_of(const FrameA& a, int frames) {
  AyRecording r;
  for (int n = 0; n < frames; ++n) {
    AyFrame f;
    f.r[0] = static_cast<std::uint8_t>(a.period & 255);
    f.r[1] = static_cast<std::uint8_t>(a.period >> 8);
    f.r[6] = static_cast<std::uint8_t>(a.noise_period);
    f.r[7] = static_cast<std::uint8_t>(0x3F & ~((a.tone ? 0x01 : 0) | (a.noise ? 0x08 : 0)));
    f.r[8] = static_cast<std::uint8_t>(a.volume);
    f.r[11] = static_cast<std::uint8_t>(a.envelope_period & 255);
    f.r[12] = static_cast<std::uint8_t>(a.envelope_period >> 8);
    f.r[13] = static_cast<std::uint8_t>(a.shape);
    f.r13_written = a.restart && n == 0;
    r.frames.push_back(f);
  }
  return r;
}

// At 221675 Hz a sample lasts 8 chip cycles: noise period 1 shifts every 2
// samples, an envelope step of period EP lasts 2 EP samples, a tone's half
// period of period TP lasts TP samples.
constexpr int cycles_of_8 = 221675;

bool repeats_every(const std::vector<float>& x, std::size_t from, std::size_t period) {
  for (std::size_t i = from; i + period < x.size(); ++i)
    if (x[i] != x[i + period]) return false;
  return true;
}

TEST(AyModelRendering, TheNoiseRepeatsAfter131071Shifts) {
  const std::vector<float> x =
      render_ay_channel(recording_of({.noise = true, .noise_period = 1}, 9), 0, cycles_of_8, 65536);
  ASSERT_GE(x.size(), 3u * 131071);
  EXPECT_TRUE(repeats_every(x, 0, 2 * 131071));
  EXPECT_FALSE(repeats_every(x, 0, 2 * 131070));
  EXPECT_FALSE(repeats_every(x, 0, 2 * 65535));  // a 16-bit register's
}

TEST(AyModelRendering, TheEnvelopesShapesRepeatAtTheirPeriod) {
  struct ShapeCase {
    int shape;
    std::size_t period;  // samples, at envelope period 3: a ramp of 16 steps of 6 samples
  };
  for (const ShapeCase c : {ShapeCase{8, 96}, ShapeCase{12, 96}, ShapeCase{10, 192}, ShapeCase{14, 192}}) {
    SCOPED_TRACE("shape " + std::to_string(c.shape));
    const std::vector<float> x = render_ay_channel(
        recording_of({.volume = 16, .shape = c.shape, .envelope_period = 3, .restart = true}, 4), 0, cycles_of_8, 2048);
    EXPECT_TRUE(repeats_every(x, 0, c.period));
    EXPECT_FALSE(repeats_every(x, 0, c.period / 2));
    EXPECT_NE(x[0], x[6]);  // one step
  }
}

// A tone under the envelope gates the envelope's waveform: where the tone is
// low the chip outputs level 0, one value for the whole half period, and
// where it is high the envelope's level, up to a full scale above it.
TEST(AyModelRendering, ABuzzerLetsHalfTheEnvelopeThrough) {
  const std::vector<float> x = render_ay_channel(
      recording_of({.period = 16, .tone = true, .volume = 16, .shape = 8, .envelope_period = 1, .restart = true}, 2),
      0, cycles_of_8, 4096);
  const auto [low, high] = std::minmax_element(x.begin(), x.end());
  EXPECT_NEAR(*high - *low, 1.0, 1e-6);
  long at_low = 0;
  for (const float v : x) at_low += std::abs(v - *low) < 1e-6;
  // Half the samples gated shut, and the envelope's own level 0 among the open ones.
  EXPECT_GE(at_low, static_cast<long>(x.size()) / 2);
  EXPECT_LT(at_low, static_cast<long>(x.size()) * 5 / 8);
}

// From another start state a tone plays in the model's own phase or
// inverted; a plain tone sounds the same, a buzzer does not.
TEST(AyModelRendering, AnotherStartStateInvertsTheToneOrNot) {
  const AyRecording tone = recording_of({.period = 100, .tone = true, .volume = 12}, 3);
  const std::vector<float> own = render_ay_channel(tone, 0, render_rate, tick_samples);
  const std::vector<float> same = render_chip_channel_other_start(tone, 0, false);
  const std::vector<float> inverted = render_chip_channel_other_start(tone, 0, true);
  ASSERT_EQ(same.size(), own.size());
  ASSERT_EQ(inverted.size(), own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    ASSERT_NEAR(same[i], own[i], 1e-6) << i;
    ASSERT_NEAR(inverted[i], -own[i], 1e-6) << i;
  }
}

TickComparison tick(ChipDoing doing, float chip_db, float it_db, float cosine) {
  return {true, doing, it_db >= it_silent_db, cosine, chip_db, it_db};
}

// One gain for the module (the median difference, here 10 dB), then each
// tick on its own: within 6 dB and a cosine of 0.7 or more is a hit.
TEST(ListenFigures, AHitSoundsAtTheChipsLevelAfterOneGainAndWithItsSpectrum) {
  const std::vector<TickComparison> ticks = {
      tick(ChipDoing::plain_tone, -20, -10, 0.9),        // hit
      tick(ChipDoing::plain_tone, -30, -20, 0.7),        // hit: the cosine at its bound
      tick(ChipDoing::plain_tone, -30, -26, 0.95),       // hit: 6 dB loud
      tick(ChipDoing::tone_with_noise, -20, -10, 0.69),  // the spectra apart
      tick(ChipDoing::noise_alone, -20, -3, 0.95),       // 7 dB loud
      tick(ChipDoing::envelope_alone, -20, -10, 0.99),   // hit
      tick(ChipDoing::tone_under_envelope, -40, -120, 0), // the IT silent
      {},                                                // the chip silent: not counted
  };
  const ListenFigures f = listen_figures(ticks);
  EXPECT_FLOAT_EQ(f.gain_db, 10);
  EXPECT_EQ(f.pooled.frames, 7);
  EXPECT_EQ(f.pooled.hits, 4);
  EXPECT_EQ(f.by_doing[static_cast<std::size_t>(ChipDoing::plain_tone)].hits, 3);
  EXPECT_EQ(f.by_doing[static_cast<std::size_t>(ChipDoing::tone_with_noise)].hits, 0);
  EXPECT_EQ(f.by_doing[static_cast<std::size_t>(ChipDoing::noise_alone)].frames, 1);
  EXPECT_EQ(f.by_doing[static_cast<std::size_t>(ChipDoing::envelope_alone)].hits, 1);
  EXPECT_EQ(f.it_silent.hits, 1);
  EXPECT_EQ(f.it_silent.frames, 7);

  ListenFigures pooled;
  add_listen(pooled, f);
  add_listen(pooled, f);
  EXPECT_EQ(pooled.pooled.hits, 8);
  EXPECT_EQ(pooled.by_doing[static_cast<std::size_t>(ChipDoing::plain_tone)].frames, 6);
}

TEST(ListenFigures, WhatTheChipDoesComesFromItsRegisters) {
  struct DoingCase {
    std::string name;
    FrameA frame;
    ChipDoing doing;
  };
  const DoingCase cases[] = {
      {"tone", {.period = 200, .tone = true}, ChipDoing::plain_tone},
      {"tone and noise", {.period = 200, .tone = true, .noise = true}, ChipDoing::tone_with_noise},
      {"noise", {.noise = true}, ChipDoing::noise_alone},
      {"noise beside a tone above hearing", {.period = 2, .tone = true, .noise = true}, ChipDoing::noise_alone},
      {"buzzer", {.period = 200, .tone = true, .volume = 16, .envelope_period = 20}, ChipDoing::tone_under_envelope},
      {"envelope alone", {.volume = 16, .envelope_period = 20}, ChipDoing::envelope_alone},
      {"noise under the envelope", {.noise = true, .volume = 16, .envelope_period = 20},
       ChipDoing::noise_under_envelope},
  };
  for (const DoingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChannelFacts> f = channel_facts(recording_of(c.frame, 1), 0);
    ASSERT_TRUE(f[0].heard);
    EXPECT_EQ(chip_doing(f[0]), c.doing);
  }
}

// An IT header with two orders and one instrument whose three envelopes are
// on (flags 0x07: on, loop, sustain loop).
std::vector<std::uint8_t> it_with_one_instrument() {
  constexpr std::size_t instrument_at = 192 + 2 + 4;
  std::vector<std::uint8_t> it(instrument_at + 554, 0);
  it[0] = 'I', it[1] = 'M', it[2] = 'P', it[3] = 'M';
  it[32] = 2;  // OrdNum
  it[34] = 1;  // InsNum
  it[194] = static_cast<std::uint8_t>(instrument_at);
  for (const std::size_t envelope : {304, 386, 468}) it[instrument_at + envelope] = 0x07;
  return it;
}

TEST(ItEnvelopes, TheFloorSwitchesEveryEnvelopeOffAndNothingElse) {
  std::vector<std::uint8_t> it = it_with_one_instrument();
  std::vector<std::uint8_t> expected = it;
  for (const std::size_t envelope : {304, 386, 468}) expected[198 + envelope] = 0x06;
  ASSERT_TRUE(switch_envelopes_off(it));
  EXPECT_EQ(it, expected);

  std::vector<std::uint8_t> cut = it_with_one_instrument();
  cut.resize(cut.size() - 1);  // the instrument reaches past the end
  const std::vector<std::uint8_t> before = cut;
  EXPECT_FALSE(switch_envelopes_off(cut));
  EXPECT_EQ(cut, before);
  std::vector<std::uint8_t> not_it(300, 0);
  EXPECT_FALSE(switch_envelopes_off(not_it));
}

}  // namespace
}  // namespace kestro::measure
