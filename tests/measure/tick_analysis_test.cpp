// Pitch and level of generated signals, tick by tick: the AY's waveforms at
// the pitches it plays, noise, and a pitch that changes every tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measure/chip_render.h"

namespace kestro::measure {
namespace {

double cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }

// One period of a waveform as a function of the phase 0..1, values -1..1.
using Shape = std::function<double(double)>;
const Shape square = [](double p) { return p < 0.5 ? 1.0 : -1.0; };
const Shape sawtooth_down = [](double p) { return 1 - 2 * p; };
const Shape sawtooth_up = [](double p) { return 2 * p - 1; };
const Shape triangle = [](double p) { return p < 0.5 ? 4 * p - 1 : 3 - 4 * p; };

// `ticks` ticks of the shape at the pitch of each tick (the last one repeats),
// sampled without band-limiting, as `scale` * shape + `offset`, from a phase
// that does not start on a period.
std::vector<float> signal_of(const Shape& shape, const std::vector<double>& hz, int ticks, double scale = 1,
                             double offset = 0) {
  std::vector<float> x(static_cast<std::size_t>(ticks) * tick_samples);
  double phase = 0.37;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t tick = std::min(i / tick_samples, hz.size() - 1);
    x[i] = static_cast<float>(scale * shape(phase) + offset);
    phase += hz[tick] / render_rate;
    phase -= std::floor(phase);
  }
  return x;
}

struct ShapeCase {
  std::string name;
  Shape shape;
  double offset;  // 0: centred; 1: unipolar like the AY's own output
};

// The AY's tone spans 27 Hz to beyond 8 kHz; the envelope's sawtooth and
// triangle shapes play bass "buzzer" notes and leads.
TEST(TickAnalysis, FindsThePitchOfEveryAyWaveformFrom30HzTo8kHz) {
  const ShapeCase shapes[] = {{"square", square, 0},
                              {"unipolar square", square, 1},
                              {"sawtooth down", sawtooth_down, 0},
                              {"sawtooth up", sawtooth_up, 1},
                              {"triangle", triangle, 0}};
  const double pitches[] = {30, 41.2, 55, 61.7, 97.9, 261.6, 440, 1000, 2793.8, 4186, 6271.9, 8000};
  constexpr int ticks = 12;
  for (const ShapeCase& s : shapes) {
    for (const double hz : pitches) {
      SCOPED_TRACE(s.name + " at " + std::to_string(hz) + " Hz");
      const std::vector<TickSound> sounds =
          analyse_ticks(signal_of(s.shape, {hz}, ticks, 0.5, s.offset * 0.5), render_rate, tick_samples, ticks);
      ASSERT_EQ(sounds.size(), static_cast<std::size_t>(ticks));
      for (int n = 0; n < ticks; ++n) {
        ASSERT_GT(sounds[static_cast<std::size_t>(n)].pitch_hz, 0) << "tick " << n;
        EXPECT_LT(std::abs(cents(sounds[static_cast<std::size_t>(n)].pitch_hz, hz)), 3) << "tick " << n;
      }
    }
  }
}

// An arpeggio: each tick holds its own pitch, untouched by its neighbours.
TEST(TickAnalysis, APitchThatChangesEveryTickIsMeasuredTickByTick) {
  const std::vector<double> hz = {440, 880, 659.3, 440, 880, 659.3, 110, 220, 2000, 110};
  const std::vector<TickSound> sounds =
      analyse_ticks(signal_of(square, hz, 10, 0.5), render_rate, tick_samples, 10);
  for (std::size_t n = 0; n < hz.size(); ++n)
    EXPECT_LT(std::abs(cents(sounds[n].pitch_hz, hz[n])), 3) << "tick " << n;
}

// The AY's noise: one bit of its 17-bit register per shift, at the slowest and
// fastest shift rates (noise periods 31 and 1), held between shifts.
TEST(TickAnalysis, NoiseHasNoPitch) {
  for (const double shifts_per_second : {3575.0, 20000.0, 110837.0}) {
    SCOPED_TRACE(std::to_string(shifts_per_second) + " shifts a second");
    constexpr int ticks = 50;
    std::vector<float> x(static_cast<std::size_t>(ticks) * tick_samples);
    std::uint32_t reg = 1;
    double due = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (due += shifts_per_second / render_rate; due >= 1; --due)
        reg = (reg >> 1) | (((reg ^ (reg >> 3)) & 1) << 16);
      x[i] = (reg & 1) ? 0.5f : 0.0f;
    }
    int pitched = 0;
    for (const TickSound& s : analyse_ticks(x, render_rate, tick_samples, ticks)) pitched += s.pitch_hz > 0;
    EXPECT_EQ(pitched, 0);
  }
}

TEST(TickAnalysis, LevelIsTheRmsInDbfs) {
  struct LevelCase {
    std::string name;
    std::vector<float> signal;
    float db;
    bool pitched;
  };
  const LevelCase cases[] = {
      {"full-scale square", signal_of(square, {440}, 1), 0.0f, true},
      {"half-scale square", signal_of(square, {440}, 1, 0.5), -6.02f, true},
      {"triangle, a third of a square's power", signal_of(triangle, {440}, 1), -4.77f, true},
      {"constant level", std::vector<float>(tick_samples, 0.25f), -12.04f, false},
      {"silence", std::vector<float>(tick_samples, 0.0f), silence_db, false},
      {"below -120 dBFS", signal_of(square, {440}, 1, 1e-7), silence_db, false},
      {"too quiet for a pitch", signal_of(square, {440}, 1, 1e-5), -100.0f, false},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TickSound s = analyse_ticks(c.signal, render_rate, tick_samples, 1).at(0);
    EXPECT_NEAR(s.level_db, c.db, 0.1);  // a tick holds no whole number of periods
    EXPECT_EQ(s.pitch_hz > 0, c.pitched);
  }
}

// A tone too low for a tick of its own next to silence, and below 20 Hz.
TEST(TickAnalysis, TonesBelowTwentyHertzOrWithoutContextHaveNoPitch) {
  const std::vector<TickSound> slow = analyse_ticks(signal_of(square, {12}, 10), render_rate, tick_samples, 10);
  for (const TickSound& s : slow) EXPECT_EQ(s.pitch_hz, 0);

  std::vector<float> lone(static_cast<std::size_t>(5) * tick_samples, 0.0f);
  const std::vector<float> tone = signal_of(square, {30}, 1);
  std::copy(tone.begin(), tone.end(), lone.begin() + 2 * tick_samples);
  EXPECT_EQ(analyse_ticks(lone, render_rate, tick_samples, 5).at(2).pitch_hz, 0);
}

}  // namespace
}  // namespace kestro::measure
