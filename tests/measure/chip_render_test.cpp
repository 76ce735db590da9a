// IT modules built here, with looped samples of known pitch, rendered channel
// by channel through libopenmpt: the pitch and level of every tick, which
// tick a row's note starts on, and the other channels kept out.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "measure/chip_render.h"
#include "tests/measure/it_fixture.h"

namespace kestro::measure {
namespace {

using testing::ItFixture;
using testing::ItFixtureCell;
using testing::ItFixtureSample;

double cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }

// A 32-frame period at C5Speed 32000: C-5 (IT note 60) sounds at 1000 Hz.
constexpr int period_frames = 32;
constexpr double c5_hz = 1000;
double note_hz(int note) { return c5_hz * std::pow(2.0, (note - 60) / 12.0); }

ItFixtureSample sample_of(const std::string& name, std::vector<std::int16_t> frames) {
  return {name, std::move(frames), static_cast<std::uint32_t>(c5_hz * period_frames)};
}

// Each note held for two rows of speed 4 (8 ticks), channel 0.
TEST(ChipRender, HeldNotesOfEachWaveformSoundAtTheirPitch) {
  struct WaveCase {
    std::string name;
    std::vector<std::int16_t> period;
  };
  const WaveCase waves[] = {{"square", testing::square_period(period_frames)},
                            {"sawtooth", testing::sawtooth_down_period(period_frames)},
                            {"triangle", testing::triangle_period(period_frames)}};
  // C-0 31.25 Hz, C-1 62.5 Hz, A-3, C-5, A-5, C-8 8 kHz
  const int notes[] = {0, 12, 45, 60, 69, 96};
  constexpr int ticks_per_note = 8;
  for (const WaveCase& wave : waves) {
    SCOPED_TRACE(wave.name);
    ItFixture f;
    f.speed = 4;
    f.rows = 2 * static_cast<int>(std::size(notes));
    f.samples = {sample_of(wave.name, wave.period)};
    for (std::size_t i = 0; i < std::size(notes); ++i)
      f.cells.push_back({2 * static_cast<int>(i), 0, notes[i], 1, 64});
    const std::vector<TickSound> ticks = render_channel_ticks(testing::build_it(f), 0, 1000);
    ASSERT_EQ(ticks.size(), std::size(notes) * ticks_per_note);  // the song's length, not 1000
    for (std::size_t i = 0; i < std::size(notes); ++i) {
      // The first and last tick of a low note share periods with its neighbours.
      for (std::size_t t = i * ticks_per_note + 1; t < (i + 1) * ticks_per_note - 1; ++t) {
        ASSERT_GT(ticks[t].pitch_hz, 0) << "note " << notes[i] << " tick " << t;
        EXPECT_LT(std::abs(cents(ticks[t].pitch_hz, note_hz(notes[i]))), 5) << "note " << notes[i] << " tick " << t;
      }
    }
  }
}

// Tick n of the render is tick n of the song: a note on row 1 of speed 3
// sounds from tick 3, a note cut on row 3 silences tick 9 on.
TEST(ChipRender, ARowsNoteStartsOnItsOwnTick) {
  ItFixture f;
  f.rows = 5;
  f.samples = {sample_of("square", testing::square_period(period_frames))};
  f.cells = {{1, 0, 60, 1, 64}, {3, 0, 254, -1, -1}};
  const std::vector<TickSound> ticks = render_channel_ticks(testing::build_it(f), 0, 15);
  ASSERT_EQ(ticks.size(), 15u);
  for (int t = 0; t < 15; ++t) {
    const bool sounding = t >= 3 && t < 9;
    EXPECT_EQ(ticks[static_cast<std::size_t>(t)].level_db > -60, sounding) << "tick " << t;
    if (sounding) {
      EXPECT_LT(std::abs(cents(ticks[static_cast<std::size_t>(t)].pitch_hz, c5_hz)), 5) << "tick " << t;
    }
  }
}

// Four channels at once, each rendered alone: its own note, its own level.
TEST(ChipRender, EachChannelSoundsAlone) {
  ItFixture f;
  f.rows = 4;
  f.samples = {sample_of("square", testing::square_period(period_frames)),
               sample_of("noise", testing::ay_noise_bits(32768))};
  f.cells = {{0, 0, 60, 1, 64}, {0, 1, 72, 1, 64}, {0, 2, 60, 2, 16}, {0, 3, 60, 1, 32}};
  const testing::ItBytes it = testing::build_it(f);
  std::vector<std::vector<TickSound>> channels;
  for (int c = 0; c < 4; ++c) {
    channels.push_back(render_channel_ticks(it, c, 12));
    ASSERT_EQ(channels.back().size(), 12u) << "channel " << c;
  }
  for (std::size_t t = 0; t < 12; ++t) {
    EXPECT_LT(std::abs(cents(channels[0][t].pitch_hz, c5_hz)), 5) << t;
    EXPECT_LT(std::abs(cents(channels[1][t].pitch_hz, 2 * c5_hz)), 5) << t;
    EXPECT_EQ(channels[2][t].pitch_hz, 0) << t;  // noise
    EXPECT_GT(channels[2][t].level_db, -60) << t;
    // Volume 32 is 6 dB under 64.
    EXPECT_NEAR(channels[0][t].level_db - channels[3][t].level_db, 6.02, 0.05) << t;
  }
}

TEST(ChipRender, ChannelsOutsideTheModule) {
  ItFixture f;
  f.rows = 1;
  f.samples = {sample_of("square", testing::square_period(period_frames))};
  f.cells = {{0, 0, 60, 1, 64}};
  const testing::ItBytes it = testing::build_it(f);
  // (Bytes libopenmpt cannot load throw too; not tried here: libopenmpt's
  // own format probes read uninitialised memory under valgrind.)
  EXPECT_THROW(render_channel_ticks(it, 64, 10), std::runtime_error);
  EXPECT_THROW(render_channel_ticks(it, -1, 10), std::runtime_error);
  EXPECT_TRUE(render_channel_ticks(it, 0, 0).empty());
  // A channel no cell uses: silent, for as long as the song.
  const std::vector<TickSound> empty = render_channel_ticks(it, 5, 10);
  ASSERT_EQ(empty.size(), 3u);
  for (const TickSound& s : empty) EXPECT_EQ(s.level_db, silence_db);
}

}  // namespace
}  // namespace kestro::measure
