// IT modules written with chip sounds, rendered by libopenmpt channel by
// channel, tick by tick: pitch and level against what the PT3 player model
// gives the AY chip for the same small songs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip_sounds.h"
#include "chip/pt3_player.h"
#include "measure/ay_model.h"
#include "measure/tick_bands.h"
#include "measure/chip_render.h"
#include "tests/readers/reader_views.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/it_layout.h"
#include "tests/support/pt3_builder.h"

namespace kestro::testing {
namespace {

constexpr std::uint8_t tone_line = 0x8F;   // B1: noise off, tone on, amplitude 15
constexpr std::uint8_t no_envelope = 0x01;  // B0: bit 0, the hardware envelope stays off

// One held stream row of `rows` rows in channel A ("B1 rows" then the row),
// channels B and C silent for as long.
Bytes held_module(const std::string& a_row, int rows, Pt3Builder builder = Pt3Builder()) {
  char skip[8];
  std::snprintf(skip, sizeof skip, "B1 %02X ", rows);
  const std::string silent = std::string(skip) + "D0 00";
  return builder.tempo(1).positions({0}).pattern(0, std::string(skip) + a_row + " 00", silent, silent).build();
}

Bytes chip_it(const Bytes& module) {
  const MemoryConversion conversion = convert_with_chip_sounds(module);
  if (conversion.run.ended) throw std::runtime_error("conversion failed: " + conversion.run.console);
  return conversion.it_file;
}

double cents(double hz, double expected_hz) { return 1200 * std::log2(hz / expected_hz); }

struct Song {
  std::unique_ptr<ModuleImage> image = std::make_unique<ModuleImage>();
  std::unique_ptr<SongOrder> order = std::make_unique<SongOrder>();
};

// The AY registers the player writes for the first `frames` frames.
std::vector<chip::AyFrame> ay_frames(const Bytes& module, int frames) {
  Song song;
  const CapturedRun run = capture_run([&] {
    load_module_from_memory(module.data(), module.size(), *song.image);
    build_song_order(*song.image, *song.order);
  });
  if (run.ended) throw std::runtime_error(run.console);
  chip::PlayerState player{};
  chip::start_player(*song.image, *song.order, player);
  std::vector<chip::AyFrame> out(static_cast<std::size_t>(frames));
  for (auto& f : out) chip::play_frame(*song.image, *song.order, player, f);
  return out;
}

// Channel `c` of the rendering follows the chip: the tone's pitch within
// `tolerance` cents wherever the AY sounds a tone, silence where it is
// silent, and the level the AY's DAC gives (within 2 dB, and the step of an
// envelope value 0..64 at the quietest levels) relative to the first tick. libopenmpt takes part of a tick to reach a new envelope volume, so
// the level counts on the ticks whose AY level is that of the tick before.
void expect_sounds_like_the_chip(const Bytes& module, int ticks, double tolerance, int c = 0) {
  const auto frames = ay_frames(module, ticks);
  const auto it = measure::render_channel_ticks(chip_it(module), c, ticks);
  ASSERT_EQ(it.size(), static_cast<std::size_t>(ticks));
  const int first_level = frames[0].r[8 + c] & 15;
  for (int n = 0; n < ticks; ++n) {
    SCOPED_TRACE("tick " + std::to_string(n));
    const chip::AyFrame& f = frames[static_cast<std::size_t>(n)];
    const int level = f.r[8 + c] & 15;
    const bool tone_on = (f.r[7] >> c & 1) == 0;
    if (level == 0) {
      EXPECT_LT(it[n].level_db, -80);
      continue;
    }
    ASSERT_GT(it[n].level_db, -80);
    if (tone_on) {
      const int period = f.r[2 * c] | (f.r[2 * c + 1] & 15) << 8;
      EXPECT_NEAR(cents(it[n].pitch_hz, chip::ay_clock / (16.0 * period)), 0, tolerance) << "period " << period;
    }
    if (n > 0 && level == (frames[static_cast<std::size_t>(n - 1)].r[8 + c] & 15)) {
      const double chip_db = 20 * std::log10(chip::ay_level_amplitude[level] / chip::ay_level_amplitude[first_level]);
      const double value = 64 * chip::ay_level_amplitude[level];
      const double step_db = std::fabs(20 * std::log10(std::fmax(1, std::round(value)) / value));
      EXPECT_NEAR(it[n].level_db - it[0].level_db, chip_db, 2.0 + step_db) << "AY level " << level;
    }
  }
}

// A sample table entry of 0 is read as the player reads it: from the
// module's first byte. The signature's text plays as the sample ("oT" of
// "ProTracker": tone off, noise on, amplitude 4, then "ck": tone and noise,
// amplitude 11, ...), which the chip sounds and so does the IT.
TEST(ChipRender, ASamplePointerOf0PlaysTheModulesFirstBytes) {
  const Bytes module = held_module("D1 70", 24, Pt3Builder().sample_offset(1, 0).ornament(0, {0, {0}}));
  const auto frames = ay_frames(module, 24);
  EXPECT_EQ(frames[0].r[8], 4);
  EXPECT_EQ(frames[0].r[7] & 0x09, 0x01);  // channel A: tone off, noise on
  EXPECT_EQ(frames[1].r[8], 11);
  const auto it = measure::render_channel_ticks(chip_it(module), 0, 24);
  ASSERT_EQ(it.size(), 24u);
  for (std::size_t n = 0; n < 24; ++n) {
    if (frames[n].r[8] != 0) {
      EXPECT_GT(it[n].level_db, -80) << "tick " << n;
    }
  }
}

TEST(ChipRender, AHeldNoteSoundsAtItsTablePeriod) {
  struct Case {
    const char* name;
    char version;
    std::uint8_t table;
    int note;
  };
  const Case cases[] = {
      {"table 0 new, C-4", '5', 0, 48}, {"table 0 old, high", '3', 0, 90}, {"table 1, low", '5', 1, 5},
      {"table 1, high", '6', 1, 88},    {"table 2 new", '7', 2, 60},       {"table 2 old", '3', 2, 71},
      {"table 3", '5', 3, 36},          {"byte 99 = 4", '5', 4, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char note[4];
    std::snprintf(note, sizeof note, "%02X", 0x50 + c.note);
    const Bytes module = held_module(std::string("D1 ") + note, 32,
                                     Pt3Builder().poke(13, c.version).frequency_table(c.table).sample(
                                         1, {0, {{no_envelope, tone_line, 0}}}));
    expect_sounds_like_the_chip(module, 30, 5);
  }
}

// The chip plays VolumeTable[channel volume][amplitude] on its DAC, which is
// no product of the two: the IT's envelope and volume column follow it at
// the volume the notes play at (volume 8, amplitude 8: level 4), and where
// the chip's table gives 0 the IT is silent too (volume 1, amplitude 3).
TEST(ChipRender, ASamplesLevelStepsTickByTickAndItsLoopAtEachChannelVolume) {
  // Amplitudes 15, 12, 9, 6, 3, two frames each, then 6, 6, 3, 3 again and again.
  SampleDef sample{6, {}};
  for (std::uint8_t b1 : {0x8F, 0x8C, 0x89, 0x86, 0x83}) {
    sample.lines.push_back({no_envelope, b1, 0});
    sample.lines.push_back({no_envelope, b1, 0});
  }
  for (const char* volume : {"", "C8 ", "C4 ", "C1 "}) {
    SCOPED_TRACE(std::string("volume ") + volume);
    expect_sounds_like_the_chip(held_module(std::string(volume) + "D1 80", 32, Pt3Builder().sample(1, sample)), 24, 5);
  }
}

// A note at amplitude 8 under channel volume 8 after one at full level:
// the chip drops from level 15 to level 4 (30 dB), the IT within 2 dB of it
// (the AY levels of the two multiplied would be 9 dB too quiet).
TEST(ChipRender, ANoteAtAmplitude8UnderVolume8PlaysTheChipsLevel4) {
  const Bytes module = Pt3Builder()
                           .tempo(1)
                           .positions({0})
                           .sample(1, {0, {{no_envelope, tone_line, 0}}})
                           .sample(2, {0, {{no_envelope, 0x88, 0}}})
                           .pattern(0, "B1 0C D1 80 C8 D2 80 00", "B1 18 D0 00", "B1 18 D0 00")
                           .build();
  const auto frames = ay_frames(module, 24);
  ASSERT_EQ(frames[0].r[8] & 15, 15);
  ASSERT_EQ(frames[20].r[8] & 15, 4);
  expect_sounds_like_the_chip(module, 24, 5);
}

TEST(ChipRender, AnOrnamentsSemitonesTickByTick) {
  const Bytes module = held_module("D1 41 74", 32,
                                   Pt3Builder().sample(1, {0, {{no_envelope, tone_line, 0}}}).ornament(1, {1, {0, 4, 7, 12}}));
  expect_sounds_like_the_chip(module, 24, 5);
}

TEST(ChipRender, ToneOffsetsAndASlideInsideTheSample) {
  // A detune of 3 period units, then a glide of 1 a frame (tone accumulation) looping on its last line.
  const SampleDef sample{2, {{no_envelope, tone_line, 3}, {no_envelope, tone_line, 3}, {no_envelope, 0xCF, 1}}};
  expect_sounds_like_the_chip(held_module("D1 6C", 32, Pt3Builder().sample(1, sample)), 30, 25);
}

TEST(ChipRender, ANoiseLineSoundsWithoutAPitch) {
  // Line 0: tone, line 1 on: noise alone (B1 bit 4 set: tone off; bit 7 clear: noise on).
  const SampleDef sample{1, {{no_envelope, 0x1F, 0}, {0x0B, 0x1F, 0}}};
  const Bytes it = chip_it(held_module("D1 70", 32, Pt3Builder().sample(1, sample)));
  const auto ticks = measure::render_channel_ticks(it, 0, 20);
  ASSERT_EQ(ticks.size(), 20u);
  for (int n = 2; n < 20; ++n) {
    EXPECT_GT(ticks[n].level_db, -80) << n;
    EXPECT_EQ(ticks[n].pitch_hz, 0) << n;
  }
}

// Each tick's RMS in dBFS, and its spectrum, of a rendering.
double tick_db(const std::vector<float>& x, int n) {
  double sum = 0;
  for (int i = 0; i < measure::tick_samples; ++i) {
    const double v = x[static_cast<std::size_t>(n * measure::tick_samples + i)];
    sum += v * v;
  }
  return sum > 0 ? 10 * std::log10(sum / measure::tick_samples) : -120;
}
measure::TickSpectrum spectrum(const std::vector<float>& x, int n) {
  return measure::tick_bands(&x[static_cast<std::size_t>(n) * measure::tick_samples]);
}

// A sound of the noise alone plays as the chip's own noise, at its period:
// the sample's noise offset plus the noise base the pattern sets. At a low
// shift rate (period 31: 3.6 kHz) each bit is held as a step, at period 1
// the bits come faster than the output's rate, part of their power above
// hearing. At
// each period the ticks' spectra agree with the AY model's (cosine 0.85 on
// average), and each tick's level against the square's at the same
// amplitude in another channel is the chip's (within 2 dB), for a note held
// past a second and a half: its loop plays fresh noise, not a short stretch
// again (a repeated frame would give a pitch).
TEST(ChipRender, TheNoiseAloneSoundsLikeTheChipsAgainstTheSquare) {
  struct Case {
    const char* name;
    int offset;      // the sample line's noise offset
    const char* row; // channel A's row: a noise base (0x20 + base) or none, the sample, the note
  };
  const Case cases[] = {{"period 1", 1, "D1 70"},
                        {"period 8", 8, "D1 70"},
                        {"period 31", 31, "D1 70"},
                        {"period 31 from a noise base of 29", 2, "3D D1 70"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleDef noise{0, {{static_cast<std::uint8_t>(c.offset << 1 | no_envelope), 0x1F, 0}}};  // tone off
    const SampleDef tone{0, {{no_envelope, tone_line, 0}}};
    constexpr int ticks = 80;
    const Bytes module = Pt3Builder()
                             .tempo(1)
                             .positions({0})
                             .sample(1, noise)
                             .sample(2, tone)
                             .pattern(0, std::string("B1 50 ") + c.row + " 00", "B1 50 D2 70 00", "B1 50 D0 00")
                             .build();
    const Bytes it = chip_it(module);
    EXPECT_EQ(read_it_module(it).smp_num, chip::bank_samples + 1);  // the noise note
    measure::AyRecording recording;
    recording.frames = ay_frames(module, ticks);
    const std::vector<float> chip_noise =
        measure::render_ay_channel(recording, 0, measure::render_rate, measure::tick_samples);
    const std::vector<float> chip_square =
        measure::render_ay_channel(recording, 1, measure::render_rate, measure::tick_samples);
    const long samples = static_cast<long>(ticks) * measure::tick_samples;
    const std::vector<float> it_noise = measure::render_channel(it, 0, samples);
    const std::vector<float> it_square = measure::render_channel(it, 1, samples);
    ASSERT_EQ(it_noise.size(), static_cast<std::size_t>(samples));
    ASSERT_EQ(it_square.size(), static_cast<std::size_t>(samples));
    const auto it_ticks = measure::ticks_of_rendering(it_noise, ticks);
    double cosines = 0;
    for (int n = 1; n < ticks; ++n) {
      SCOPED_TRACE("tick " + std::to_string(n));
      const double cosine = measure::spectra_cosine(spectrum(chip_noise, n), spectrum(it_noise, n));
      EXPECT_GE(cosine, 0.6);  // two stretches of noise: a tick of 71 bits (period 31) varies
      cosines += cosine;
      EXPECT_NEAR(tick_db(it_noise, n) - tick_db(it_square, n), tick_db(chip_noise, n) - tick_db(chip_square, n), 2);
      EXPECT_EQ(it_ticks[static_cast<std::size_t>(n)].pitch_hz, 0);
    }
    EXPECT_GE(cosines / (ticks - 1), 0.85);
  }
}

// A hi-hat: the noise at amplitudes 15, 11, 6, 2, then silent. The chip
// steps its level at each frame; the IT follows it tick by tick (within 2 dB
// of the chip's, the first tick's difference taken as the gain), where a
// volume envelope, moved across each tick from one value to the next, comes
// out some 10 dB loud on the fast fall.
TEST(ChipRender, ANoiseDecayStepsFrameByFrame) {
  const SampleDef hat{4, {{no_envelope, 0x1F, 0}, {no_envelope, 0x1B, 0}, {no_envelope, 0x16, 0},
                          {no_envelope, 0x12, 0}, {no_envelope, 0x10, 0}}};
  constexpr int ticks = 24;
  const Bytes module = held_module("D1 70", ticks, Pt3Builder().sample(1, hat));
  measure::AyRecording recording;
  recording.frames = ay_frames(module, ticks);
  const std::vector<float> chip_out = measure::render_ay_channel(recording, 0, measure::render_rate, measure::tick_samples);
  const std::vector<float> it_out = measure::render_channel(chip_it(module), 0, static_cast<long>(ticks) * measure::tick_samples);
  ASSERT_GE(it_out.size(), static_cast<std::size_t>(ticks) * measure::tick_samples);
  const double gain = tick_db(it_out, 0) - tick_db(chip_out, 0);
  for (int n = 1; n < 4; ++n) EXPECT_NEAR(tick_db(it_out, n) - tick_db(chip_out, n), gain, 2) << "tick " << n;
  for (int n = 4; n < ticks; ++n) EXPECT_LT(tick_db(it_out, n), -80) << "tick " << n;
}

// The samples beyond the bank go to the buzzers and noise notes in one
// ranking, by the frames each plays: one-frame buzzer notes on all 96 notes
// (more ratios of tone to envelope than IT's 99 samples leave room for) and
// three long noise sounds fill all 99 samples, the noise notes among them.
TEST(ChipRender, BuzzersAndNoiseNotesShareTheSamplesByTheFramesTheyPlay) {
  Pt3Builder builder;
  builder.sample(1, {0, {{0x00, tone_line, 0}}});  // the envelope on, tone on
  const std::uint8_t noise_levels[] = {0x1F, 0x1C, 0x19};  // tone off, noise on, amplitudes 15, 12, 9
  for (int s = 0; s < 3; ++s) builder.sample(2 + s, {0, {{8 << 1 | no_envelope, noise_levels[s], 0}}});
  std::string buzzers = "B1 01";
  for (int note = 0; note < chip::player_notes; ++note) {
    char row[24];
    std::snprintf(row, sizeof row, " 1A 00 32 02 %02X", 0x50 + note);  // triangle, envelope period 50
    buzzers += row;
  }
  const Bytes module = builder.tempo(1)
                           .positions({0})
                           .pattern(0, buzzers + " 00", "B1 20 D2 80 D3 80 D4 80 00", "B1 60 D0 00")
                           .build();
  const Bytes it = chip_it(module);
  const ItModule layout = read_it_module(it);
  EXPECT_EQ(layout.smp_num, 99);
  int noise_notes = 0;
  for (const std::uint32_t offset : layout.sample_offsets) {
    const std::string name(reinterpret_cast<const char*>(&it[offset + 0x14]));
    noise_notes += name.rfind("AY noise of sample ", 0) == 0;
  }
  EXPECT_EQ(noise_notes, 3);
  EXPECT_TRUE(read_with_openmpt(it).log.empty());
}

TEST(ChipRender, ABuzzerNoteSoundsAtTheEnvelopesFrequency) {
  struct Case {
    const char* name;
    std::uint8_t shape;
    int period;
    double divider;
  };
  const Case cases[] = {{"sawtooth down", 8, 0x20, 256},
                        {"sawtooth up", 12, 0x0C, 256},
                        {"triangle falling first", 10, 0x10, 512},
                        {"triangle rising first", 14, 0x18, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Envelope byte with period and sample byte 02 (sample 1), note; the
    // sample's line: tone and noise off, the envelope on (B0 bit 0 clear).
    char row[32];
    std::snprintf(row, sizeof row, "%02X %02X %02X 02 70", 0x10 + c.shape, c.period >> 8, c.period & 0xFF);
    const Bytes it = chip_it(held_module(row, 32, Pt3Builder().sample(1, {0, {{0x00, 0x9F, 0}}})));
    const auto ticks = measure::render_channel_ticks(it, 0, 20);
    ASSERT_EQ(ticks.size(), 20u);
    const double expected = chip::ay_clock / (c.divider * c.period);
    for (int n = 2; n < 20; ++n) EXPECT_NEAR(cents(ticks[n].pitch_hz, expected), 0, 50) << n;
  }
}

// An envelope alone sounds at the envelope's frequency whatever the note:
// the same note under two envelope periods gets two instruments.
TEST(ChipRender, TheSameBuzzerNoteUnderTwoEnvelopePeriods) {
  const std::string silent = "B1 40 D0 00";
  const Bytes module = Pt3Builder()
                           .tempo(1)
                           .positions({0})
                           .sample(1, {0, {{0x00, 0x9F, 0}}})
                           .pattern(0, "B1 20 18 00 20 02 70 18 00 30 02 70 00", silent, silent)
                           .build();
  const Bytes it = chip_it(module);
  EXPECT_EQ(read_it_module(it).ins_num, 2);
  const auto ticks = measure::render_channel_ticks(it, 0, 64);
  ASSERT_EQ(ticks.size(), 64u);
  for (int n = 2; n < 64; ++n) {
    const double expected = chip::ay_clock / (256.0 * (n < 32 ? 0x20 : 0x30));
    if (n == 32 || n == 33) continue;  // the new note's first periods
    EXPECT_NEAR(cents(ticks[n].pitch_hz, expected), 0, 50) << n;
  }
}

// A buzzer (the tone under a repeating shape) plays the chip's own waveform:
// each tick's spectrum agrees with the AY model's rendering of the registers
// as the measurement program hears it (cosine 0.7 or more), where a plain
// square at the tone's pitch does not. Two notes an octave apart with the
// envelope period halved are one waveform transposed: one sample serves both.
TEST(ChipRender, ABuzzerSoundsLikeTheChipAndTranspositionsShareItsSample) {
  struct Case {
    const char* name;
    std::uint8_t shape_byte;   // 0x10 + shape
    double tone_per_envelope;  // tone period over the envelope period
  };
  const Case cases[] = {
      {"triangle, four tone cycles an envelope cycle", 0x1A, 8},
      {"saw down, three envelope cycles a tone cycle", 0x18, 48},
      {"saw up, five envelope cycles to three tone cycles", 0x1C, 16 * 5 / 3.0},
  };
  const SampleDef buzzer{0, {{0x00, tone_line, 0}}};  // the envelope on, tone on, noise off
  const Bytes probe = held_module("D1 74", 2, Pt3Builder().sample(1, buzzer));
  ModuleImage image;
  const CapturedRun loaded = capture_run([&] { load_module_from_memory(probe.data(), probe.size(), image); });
  ASSERT_FALSE(loaded.ended);
  const chip::TuningChoice tuning = chip::tuning_of(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = "B1 10 ";
    const int high_envelope = static_cast<int>(std::lround(chip::note_period(tuning, 48) / c.tone_per_envelope));
    for (const int note : {36, 48}) {
      const int envelope = note == 36 ? 2 * high_envelope : high_envelope;
      char row[32];
      std::snprintf(row, sizeof row, "%02X %02X %02X 02 %02X ", c.shape_byte, envelope >> 8, envelope & 0xFF,
                    0x50 + note);
      stream += row;
    }
    const std::string silent = "B1 20 D0 00";
    const Bytes module = Pt3Builder().tempo(1).positions({0}).sample(1, buzzer).pattern(0, stream + "00", silent, silent).build();
    const Bytes it = chip_it(module);
    EXPECT_EQ(read_it_module(it).smp_num, chip::bank_samples + 1);
    constexpr int ticks = 32;
    measure::AyRecording recording;
    recording.frames = ay_frames(module, ticks);
    const std::vector<float> chip_out =
        measure::render_ay_channel(recording, 0, measure::render_rate, measure::tick_samples);
    const std::vector<float> it_out = measure::render_channel(it, 0, static_cast<long>(ticks) * measure::tick_samples);
    ASSERT_GE(it_out.size(), static_cast<std::size_t>(ticks * measure::tick_samples));
    for (int n = 0; n < ticks; ++n) {
      if (n % 16 < 2) continue;  // a note's first ticks: libopenmpt reaches its volume part-way
      const std::size_t at = static_cast<std::size_t>(n) * measure::tick_samples;
      EXPECT_GE(measure::spectra_cosine(measure::tick_bands(&chip_out[at]), measure::tick_bands(&it_out[at])),
                0.7)
          << "tick " << n;
    }
  }
}

// A drum: frames of noise (two unless said), then the tone under the
// ornament, the last tone line held. Its lines' amplitudes and ornament steps.
Pt3Builder drum_builder(const std::vector<int>& amplitudes, const std::vector<std::int8_t>& steps,
                        std::size_t noise_lines = 2) {
  SampleDef sample{static_cast<std::uint8_t>(amplitudes.size() - 1), {}};
  for (std::size_t k = 0; k < amplitudes.size(); ++k) {
    const auto amplitude = static_cast<std::uint8_t>(amplitudes[k]);
    // B1 bit 4 tone off, bit 7 noise off; B0 bits 1..5 the noise period.
    sample.lines.push_back(k < noise_lines ? SampleLine{0x05, static_cast<std::uint8_t>(0x10 | amplitude), 0}
                                 : SampleLine{no_envelope, static_cast<std::uint8_t>(0x80 | amplitude), 0});
  }
  return Pt3Builder().sample(1, sample).ornament(1, {static_cast<std::uint8_t>(steps.size() - 1), steps});
}

// A drum note whose ornament spans more than the pitch envelope's ±16
// semitones plays a sample rendered from the chip's frames: libopenmpt
// gives the chip's pitch on every tone tick, noise without a pitch on the
// first two, and the AY's levels, one tick a frame.
TEST(ChipRender, ADrumWiderThanThePitchEnvelopePlaysItsRenderedFrames) {
  const std::vector<int> amplitudes = {15, 14, 15, 15, 14, 13, 12, 11, 10, 12};
  const Bytes module = held_module("D1 41 80", 40, drum_builder(amplitudes, {0, 0, 36, 30, 24, 12, 7, 0, -5, 0}));
  const Bytes it = chip_it(module);
  EXPECT_EQ(read_it_module(it).smp_num, chip::bank_samples + 1);
  constexpr int ticks = 30;
  const auto frames = ay_frames(module, ticks);
  const auto sound = measure::render_channel_ticks(it, 0, ticks);
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(ticks));
  // Levels against tick 4's (level 14): the tones above it lie too high for
  // a square at the sample's rate to keep its whole loudness.
  const double reference_db = sound[4].level_db - 20 * std::log10(chip::ay_level_amplitude[14]);
  for (int n = 0; n < ticks; ++n) {
    SCOPED_TRACE("tick " + std::to_string(n));
    const chip::AyFrame& f = frames[static_cast<std::size_t>(n)];
    ASSERT_GT(sound[n].level_db, -80);
    const int level = f.r[8] & 15;
    if ((f.r[7] & 1) != 0) {
      EXPECT_EQ(sound[n].pitch_hz, 0);
      continue;
    }
    const int period = f.r[0] | (f.r[1] & 15) << 8;
    EXPECT_NEAR(cents(sound[n].pitch_hz, chip::ay_clock / (16.0 * period)), 0, 5) << "period " << period;
    if (period >= 40) {
      EXPECT_NEAR(sound[n].level_db - reference_db, 20 * std::log10(chip::ay_level_amplitude[level]), 1);
    }
  }
}

// Tone with noise plays the chip's AND of the two: each tick's spectrum
// agrees with the AY model's rendering of the registers (cosine 0.7 or
// more). Notes whose noise shifts as often a tone cycle share one sample as
// transpositions, whichever PT3 sample plays them (note 48 with noise period
// 6, note 36 an octave down with 12); note 36 with period 6 has twice the
// ratio and a sample of its own.
TEST(ChipRender, ToneWithNoiseSoundsLikeTheChipAndTranspositionsShareItsSample) {
  const auto tone_and_noise = [](int noise_period) {
    return SampleDef{0, {{static_cast<std::uint8_t>(noise_period << 1 | no_envelope), 0x0F, 0}}};
  };
  struct Case {
    const char* name;
    const char* stream;  // 16 frames a note: sample, note
    int samples;         // of tone with noise
  };
  const Case cases[] = {
      {"one ratio an octave apart", "B1 10 D1 80 D2 74 00", 1},
      {"two ratios", "B1 10 D1 80 D2 74 D1 74 00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string silent = "B1 30 D0 00";
    const Bytes module = Pt3Builder()
                             .tempo(1)
                             .positions({0})
                             .sample(1, tone_and_noise(6))
                             .sample(2, tone_and_noise(12))
                             .pattern(0, c.stream, silent, silent)
                             .build();
    const Bytes it = chip_it(module);
    EXPECT_EQ(read_it_module(it).smp_num, chip::bank_samples + c.samples);
    const int ticks = 16 * (c.samples + 1);
    measure::AyRecording recording;
    recording.frames = ay_frames(module, ticks);
    ASSERT_EQ(recording.frames[20].r[6], 12);
    const std::vector<float> chip_out =
        measure::render_ay_channel(recording, 0, measure::render_rate, measure::tick_samples);
    const std::vector<float> it_out = measure::render_channel(it, 0, static_cast<long>(ticks) * measure::tick_samples);
    ASSERT_GE(it_out.size(), static_cast<std::size_t>(ticks * measure::tick_samples));
    for (int n = 0; n < ticks; ++n) {
      if (n % 16 < 2) continue;  // a note's first ticks: libopenmpt reaches its volume part-way
      const std::size_t at = static_cast<std::size_t>(n) * measure::tick_samples;
      EXPECT_GE(measure::spectra_cosine(measure::tick_bands(&chip_out[at]), measure::tick_bands(&it_out[at])), 0.7)
          << "tick " << n;
    }
  }
}

// Notes of a sound the same up to a transposition share its rendered
// sample where it runs so little faster or slower that every tick keeps its
// frame: a frame of noise, then a steady tone, a semitone apart share one;
// a fifth apart they do not.
TEST(ChipRender, RenderedNotesShareASampleAcrossASemitone) {
  const Bytes module = Pt3Builder(drum_builder({15, 13}, {0}, 1))
                           .tempo(1)
                           .positions({0})
                           .pattern(0, "B1 10 D1 41 74 75 7B 00", "B1 30 D0 00", "B1 30 D0 00")
                           .build();
  const Bytes it = chip_it(module);
  EXPECT_EQ(read_it_module(it).smp_num, chip::bank_samples + 2);
  constexpr int ticks = 48;
  const auto frames = ay_frames(module, ticks);
  const auto sound = measure::render_channel_ticks(it, 0, ticks);
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(ticks));
  for (int n = 0; n < ticks; ++n) {
    const chip::AyFrame& f = frames[static_cast<std::size_t>(n)];
    if ((f.r[7] & 1) != 0) continue;
    const int period = f.r[0] | (f.r[1] & 15) << 8;
    EXPECT_NEAR(cents(sound[n].pitch_hz, chip::ay_clock / (16.0 * period)), 0, 10) << "tick " << n;
  }
}

// More rendered notes than IT's samples leave room for: 31 drums (no two
// alike) at three notes an octave apart, those of samples 16 and up played
// twice. The 61 samples beyond the bank go to the notes that win the most
// frames: every note played twice, then some of the others.
TEST(ChipRender, RenderedNotesMostPlayedFirstWithin99Samples) {
  Pt3Builder builder;
  builder.ornament(1, {5, {0, 0, 36, 24, 12, 0}});
  std::vector<std::string> rows;
  for (int s = 1; s <= 31; ++s) {
    const auto noise = static_cast<std::uint8_t>(15 - s % 4), tone = static_cast<std::uint8_t>(15 - s / 4);
    builder.sample(s, {1, {{0x05, static_cast<std::uint8_t>(0x10 | noise), 0}, {no_envelope, static_cast<std::uint8_t>(0x80 | tone), 0}}});
    for (int times = 0; times < (s >= 16 ? 2 : 1); ++times) {
      for (const int note : {36, 48, 60}) {
        char row[16];
        std::snprintf(row, sizeof row, "%02X %02X", 0xD0 + s, 0x50 + note);
        rows.push_back(row);
      }
    }
  }
  constexpr std::size_t rows_a_pattern = 47;
  std::vector<int> positions;
  for (std::size_t first = 0; first < rows.size(); first += rows_a_pattern) {
    const int pattern = static_cast<int>(positions.size());
    std::string stream = pattern == 0 ? "B1 01 41" : "B1 01";
    const std::size_t end = std::min(rows.size(), first + rows_a_pattern);
    for (std::size_t r = first; r < end; ++r) stream += " " + rows[r];
    char silent[16];
    std::snprintf(silent, sizeof silent, "B1 %02X D0 00", static_cast<int>(end - first));
    builder.pattern(pattern, stream + " 00", silent, silent);
    positions.push_back(pattern);
  }
  const Bytes it = chip_it(builder.tempo(6).positions(positions).build());
  const ItModule layout = read_it_module(it);
  EXPECT_EQ(layout.smp_num, 99);
  EXPECT_LE(layout.ins_num, 99);
  EXPECT_TRUE(read_with_openmpt(it).log.empty());
  EXPECT_TRUE(read_with_mikmod(it).loaded);
  // Which notes play a rendered sample, by how often their sample plays them.
  int rendered[2] = {}, notes[2] = {};
  for (std::size_t p = 0; p < layout.patterns.size(); ++p) {
    for (const ItEntry& e : read_entries(layout.patterns[p].packed)) {
      if (e.channel != 1 || e.note < 0 || e.note >= 120) continue;
      const std::uint32_t record = layout.instrument_offsets.at(static_cast<std::size_t>(e.instrument - 1));
      const int sample = it[record + 0x40 + 2 * e.note + 1];
      const int twice = e.row + p * rows_a_pattern >= 45 ? 1 : 0;  // rows 45 on: samples 16..31
      ++notes[twice];
      rendered[twice] += sample > chip::bank_samples;
    }
  }
  EXPECT_EQ(notes[1], 96);
  EXPECT_EQ(rendered[1], 96);
  EXPECT_EQ(rendered[0], 61 - 48);
}

// The samples beyond the bank go by the frames they win, buzzers and tone
// with noise in one ranking: 70 buzzer notes of a frame each, all of other
// ratios, and a tone with noise held for 70 frames in channel B. The tone
// with noise and 60 buzzers take the 61 samples left.
TEST(ChipRender, RenderedSoundsShareTheSamplesLeftByTheFramesTheyWin) {
  const SampleDef buzzer{0, {{0x00, tone_line, 0}}};
  const SampleDef tone_and_noise{0, {{6 << 1 | no_envelope, 0x0F, 0}}};
  const Bytes probe = held_module("D1 80", 2, Pt3Builder().sample(1, buzzer));
  ModuleImage image;
  const CapturedRun loaded = capture_run([&] { load_module_from_memory(probe.data(), probe.size(), image); });
  ASSERT_FALSE(loaded.ended);
  const chip::TuningChoice tuning = chip::tuning_of(image);
  // Each note's buzzer: the note's most used envelope period, one a note.
  std::vector<chip::BuzzerLoop> loops;
  std::string stream = "B1 01";
  for (int note = 10; note < 90 && loops.size() < 70; ++note) {
    const auto tone_period = static_cast<std::uint16_t>(chip::note_period(tuning, note));
    for (int envelope = 1; envelope < 256; ++envelope) {
      const chip::BuzzerRatio ratio{10, tone_period, static_cast<std::uint16_t>(envelope)};
      chip::BuzzerLoop loop{};
      if (!chip::buzzer_loop(ratio, loop)) continue;
      if (std::any_of(loops.begin(), loops.end(), [&](const auto& l) { return chip::same_buzzer(10, l, 10, loop); }))
        continue;
      loops.push_back(loop);
      char row[32];
      std::snprintf(row, sizeof row, " 1A %02X %02X 02 %02X", envelope >> 8, envelope & 0xFF, 0x50 + note);
      stream += row;
      break;
    }
  }
  ASSERT_EQ(loops.size(), 70u);
  const Bytes module = Pt3Builder()
                           .tempo(1)
                           .positions({0})
                           .sample(1, buzzer)
                           .sample(2, tone_and_noise)
                           .pattern(0, stream + " 00", "B1 46 D2 80 00", "B1 46 D0 00")
                           .build();
  const Bytes it = chip_it(module);
  const ItModule layout = read_it_module(it);
  ASSERT_EQ(layout.smp_num, 99);
  int buzzers = 0, tone_noise = 0;
  for (const std::uint32_t at : layout.sample_offsets) {
    const std::string name(reinterpret_cast<const char*>(it.data() + at + 0x14));
    buzzers += name.rfind("AY buzz", 0) == 0;
    tone_noise += name.rfind("AY tone AND noise", 0) == 0;
  }
  EXPECT_EQ(buzzers, 60);
  EXPECT_EQ(tone_noise, 1);
  EXPECT_TRUE(read_with_openmpt(it).log.empty());
  EXPECT_TRUE(read_with_mikmod(it).loaded);
}

// A tone slide inside the sample (period units a frame) is a few cents at a
// low note and semitones at a high one: each gets its own pitch envelope.
TEST(ChipRender, ASlideInsideTheSampleAtNotesFarApart) {
  const SampleDef slide{0, {{no_envelope, 0xCF, 1}}};  // one period unit more each frame
  const std::string silent = "B1 40 D0 00";
  const Bytes module = Pt3Builder()
                           .tempo(1)
                           .positions({0})
                           .sample(1, slide)
                           .pattern(0, "B1 20 D1 68 B1 20 9C 00", silent, silent)  // notes 24 and 76
                           .build();
  expect_sounds_like_the_chip(module, 64, 25);
}

// What the chip gives no sound for stays silent: an envelope alone slower
// than 20 Hz, and a tone above hearing (period 0) under such an envelope.
TEST(ChipRender, LevelsThatDoNotSoundStaySilent) {
  struct Case {
    const char* name;
    SampleDef sample;
  };
  const Case cases[] = {
      {"slow envelope alone", {0, {{0x00, 0x9F, 0}}}},
      {"tone above hearing", {0, {{0x00, 0x8F, static_cast<std::uint16_t>(-(388))}}}},  // note 36, period 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Triangle, envelope period 0x0200: 1773400 / (512 · 512) = 6.8 Hz.
    const Bytes it = chip_it(held_module("1A 02 00 02 74", 32, Pt3Builder().sample(1, c.sample)));
    const auto ticks = measure::render_channel_ticks(it, 0, 20);
    ASSERT_EQ(ticks.size(), 20u);
    for (int n = 0; n < 20; ++n) EXPECT_LT(ticks[n].level_db, -80) << n;
  }
}

// A one-shot shape (1: down, then 0) gates the tone for its one ramp, from
// the note's envelope byte on: not at all when the ramp is over before the
// first frame's middle, the first ticks when it is slow. The sample's line
// loops; the ramp does not.
TEST(ChipRender, AOneShotEnvelopeGatesTheToneForItsRampOnly) {
  struct Case {
    const char* name;
    const char* row;  // shape 1, envelope period, sample 1, note 36
    int heard_ticks;  // 256 · EP cycles from the note, over 35454 a frame
  };
  const Case cases[] = {{"ramp within a frame", "11 00 20 02 74", 0}, {"ramp of 7 frames", "11 04 00 02 74", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes it = chip_it(held_module(c.row, 32, Pt3Builder().sample(1, {0, {{0x00, tone_line, 0}}})));
    const auto ticks = measure::render_channel_ticks(it, 0, 24);
    ASSERT_EQ(ticks.size(), 24u);
    for (int n = 0; n < c.heard_ticks; ++n) EXPECT_GT(ticks[n].level_db, -80) << n;
    for (int n = c.heard_ticks + 1; n < 24; ++n) EXPECT_LT(ticks[n].level_db, -80) << n;
  }
}

// The three channels share one envelope: a buzzer note in channel A falls
// silent when channel C's row sets shape 11 (down, then held: a level
// without a sound), and the IT cell of channel A cuts it there.
TEST(ChipRender, AnotherChannelsEnvelopeByteSilencesABuzzerNote) {
  const Bytes module = Pt3Builder()
                           .tempo(1)
                           .positions({0})
                           .sample(1, {0, {{0x00, 0x9F, 0}}})  // tone and noise off, the envelope on
                           .sample(2, {0, {{no_envelope, tone_line, 0}}})
                           .pattern(0, "B1 20 1C 00 10 02 70 00",  // sawtooth up at 433 Hz
                                    "B1 20 D0 00", "B1 10 D0 1B 00 00 04 80 00")
                           .build();
  const auto ticks = measure::render_channel_ticks(chip_it(module), 0, 32);
  ASSERT_EQ(ticks.size(), 32u);
  for (int n = 0; n < 16; ++n) EXPECT_GT(ticks[n].level_db, -80) << n;
  for (int n = 16; n < 32; ++n) EXPECT_LT(ticks[n].level_db, -80) << n;
}

// A decay longer than 25 nodes can follow tick by tick, in uneven steps,
// down to silent lines: where the chip is silent the fitted envelope is 0,
// not the tail of a slow ramp.
TEST(ChipRender, TheEndOfALongDecayIsSilent) {
  SampleDef sample{59, {}};
  for (int line = 0; line < 60; ++line) {
    const int amplitude = line >= 45 ? 0 : std::max(1, 15 - line / 3) - line % 2;
    sample.lines.push_back({no_envelope, static_cast<std::uint8_t>(tone_line - 15 + amplitude), 0});
  }
  const Bytes it = chip_it(held_module("D1 74", 100, Pt3Builder().sample(1, sample)));
  const auto ticks = measure::render_channel_ticks(it, 0, 96);
  ASSERT_EQ(ticks.size(), 96u);
  for (int n = 0; n < 44; ++n) EXPECT_GT(ticks[n].level_db, -80) << n;
  for (int n = 46; n < 96; ++n) EXPECT_LT(ticks[n].level_db, -80) << n;
}

// PT3's on/off switching (special command 5) goes on until a note, also into
// the next pattern: the IT channel keeps switching with the chip there.
TEST(ChipRender, OnOffSwitchingRunsOnIntoTheNextPattern) {
  const std::string silent = "B1 08 D0 00";
  const Bytes module = Pt3Builder()
                           .tempo(2)
                           .positions({0, 1})
                           .sample(1, {0, {{no_envelope, tone_line, 0}}})
                           .pattern(0, "B1 08 05 D1 74 03 02 00", silent, silent)  // on 3 frames, off 2
                           .pattern(1, "B1 08 D0 00", silent, silent)
                           .build();
  expect_sounds_like_the_chip(module, 32, 5);
}

// A note with on/off starts PT3's switching afresh, while IT's tremor phase
// runs on from the pattern before: the row where the IT began the phase that
// spans the note gets a length that ends it there. Two patterns of 8 rows
// at tempo 3 (24 ticks, on 3 + off 2) leave the IT one tick into an "off"
// phase, of 7 rows two ticks into an "on" one.
TEST(ChipRender, OnOffRestartedByANoteKeepsInStepWithTheChip) {
  for (const char* rows : {"08", "07"}) {
    SCOPED_TRACE(std::string("rows ") + rows);
    const std::string silent = std::string("B1 ") + rows + " D0 00";
    const std::string a = std::string("B1 ") + rows + " 05 D1 74 03 02 00";
    const Bytes module = Pt3Builder()
                             .tempo(3)
                             .positions({0, 1})
                             .sample(1, {0, {{no_envelope, tone_line, 0}}})
                             .pattern(0, a, silent, silent)
                             .pattern(1, a, silent, silent)
                             .build();
    expect_sounds_like_the_chip(module, 2 * 3 * std::stoi(rows), 5);
  }
}

// On/off with an off time of 0: the chip sounds for the on time, then stays
// silent until the next note. The IT note is cut where the on time ends, on
// a row's first tick (tempo 2, on 4) or inside a row (tempo 3, on 5).
TEST(ChipRender, OnOffWithoutAnOffTimeFallsSilentUntilTheNextNote) {
  for (const int tempo : {2, 3}) {
    SCOPED_TRACE("tempo " + std::to_string(tempo));
    const std::string silent = "B1 10 D0 00";
    const std::string on_time = tempo == 2 ? "04" : "05";
    const Bytes module = Pt3Builder()
                             .tempo(tempo)
                             .positions({0})
                             .sample(1, {0, {{no_envelope, tone_line, 0}}})
                             .pattern(0, "B1 08 05 D1 74 " + on_time + " 00 B1 08 74 00", silent, silent)
                             .build();
    expect_sounds_like_the_chip(module, 16 * tempo, 5);
  }
}

// Notes of one sample and ornament share an instrument; another ornament
// makes another; what a note starts with carries over from the rows before.
TEST(ChipRender, NotesShareTheInstrumentOfWhatTheyStartWith) {
  const Bytes module = Pt3Builder()
                           .tempo(2)
                           .positions({0, 1})
                           .sample(1, {0, {{no_envelope, tone_line, 0}}})
                           .sample(2, {0, {{no_envelope, 0x8A, 0}}})
                           .ornament(1, {0, {0, 12}})
                           .pattern(0, "B1 04 D1 60 70 41 64 00", "B1 0C D0 00", "B1 0C D0 00")  // rows 0, 4, 8
                           .pattern(1, "B1 04 68 D2 40 6C D1 70 00", "B1 0C D0 00", "B1 0C D0 00")
                           .build();
  const Bytes it = chip_it(module);
  const ItModule layout = read_it_module(it);
  EXPECT_EQ(layout.ins_num, 3);  // sample 1; sample 1 + ornament 1; sample 2
  auto instruments = [&](int pattern) {
    std::vector<int> found;
    for (const ItEntry& e : read_entries(layout.patterns.at(static_cast<std::size_t>(pattern)).packed))
      if (e.channel == 1 && e.note >= 0 && e.note < 120) found.push_back(e.instrument);
    return found;
  };
  const std::vector<int> first = instruments(0), second = instruments(1);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(first[0], first[1]);   // sample 1, the same instrument for two notes
  EXPECT_NE(first[2], first[0]);   // ornament 1
  EXPECT_EQ(second[0], first[2]);  // the ornament carries into the next position
  EXPECT_NE(second[1], first[0]);  // sample 2, ornament 0
  EXPECT_EQ(second[2], first[0]);
  const ReaderView view = read_with_openmpt(it);
  EXPECT_TRUE(view.loaded && view.log.empty());
}

// The IT entry of channel A on `row` of pattern 0 (note -1: none there).
ItEntry channel_a_entry(const Bytes& it, int row) {
  const ItModule layout = read_it_module(it);
  for (const ItEntry& e : read_entries(layout.patterns.at(0).packed))
    if (e.channel == 1 && e.row == row) return e;
  return ItEntry{row};
}

std::string instrument_name(const Bytes& it, int instrument) {
  constexpr std::size_t name_offset = 0x20, name_length = 26;  // IT instrument record: Name
  const std::uint32_t record = read_it_module(it).instrument_offsets.at(static_cast<std::size_t>(instrument - 1));
  const char* name = reinterpret_cast<const char*>(it.data() + record + name_offset);
  return std::string(name, strnlen(name, name_length));
}

// Row 6 sets ornament 1 (an octave up, back, a fifth up, looping) while
// C-4 of sample 1 sounds: the chip plays the ornament from its first step
// there, on the note in force. The IT cell gets that note with the
// instrument of sample 1 and ornament 1, and the IT's pitch follows the
// chip's tick by tick, before the change and after it.
TEST(ChipRender, AnOrnamentSetWithoutANoteStartsTheNoteInForceWithItsInstrument) {
  const Bytes module = Pt3Builder()
                           .tempo(2)
                           .positions({0})
                           .sample(1, {0, {{no_envelope, tone_line, 0}}})
                           .ornament(1, {0, {12, 0, 7}})
                           .pattern(0, "B1 06 D1 80 41 D0 00", "B1 0C D0 00", "B1 0C D0 00")
                           .build();
  const Bytes it = chip_it(module);
  const ItEntry first = channel_a_entry(it, 0), changed = channel_a_entry(it, 6);
  EXPECT_EQ(changed.note, first.note);
  ASSERT_GE(changed.instrument, 1);
  EXPECT_EQ(instrument_name(it, changed.instrument), "Sample 1 + Ornament 1");
  EXPECT_EQ(changed.volume, -1);
  expect_sounds_like_the_chip(module, 24, 5);
}

// The envelope alone sounds at the envelope's frequency: row 6 gives it
// half the period (shape 8 again) without a note, and the cell gets the note
// in force with the instrument of the new period, so that the IT's pitch
// goes up an octave on that row's first tick, as the chip's does.
TEST(ChipRender, AnEnvelopePeriodSetWithoutANoteSoundsFromItsRow) {
  const Bytes module = Pt3Builder()
                           .tempo(2)
                           .positions({0})
                           .sample(1, {0, {{0x00, 0x9F, 0}}})
                           .pattern(0, "B1 06 18 00 40 02 80 B9 00 20 D0 00", "B1 0C D0 00", "B1 0C D0 00")
                           .build();
  const Bytes it = chip_it(module);
  const ItEntry first = channel_a_entry(it, 0), changed = channel_a_entry(it, 6);
  EXPECT_EQ(changed.note, first.note);
  EXPECT_GE(changed.instrument, 1);
  EXPECT_NE(changed.instrument, first.instrument);
  const auto ticks = measure::render_channel_ticks(it, 0, 24);
  ASSERT_EQ(ticks.size(), 24u);
  for (int n = 2; n < 24; ++n) {
    const double expected = chip::ay_clock / (256.0 * (n < 12 ? 0x40 : 0x20));
    EXPECT_NEAR(cents(ticks[n].pitch_hz, expected), 0, 50) << "tick " << n;
  }
}

// Where the chip's sound changes on a row without a note but a note there
// would not follow it, the cell stays without one: the same sample stated
// again, a channel released, a slide under way (a note would end it), a
// pattern played at two positions with another note in force at each, and
// a new sample that the chip plays on from the line the note has reached
// (its held level), where a note would play its attack again.
TEST(ChipRender, ASoundChangeANoteCannotFollowStaysWithoutANote) {
  struct Case {
    const char* name;
    std::vector<int> positions;
    std::string pattern0, pattern1;
    int row;        // pattern 1's row of the change
    bool rendered;  // the IT left so follows the chip tick by tick
  };
  const std::string rest = "B1 0C D0 00";
  const Case cases[] = {
      {"the same sample again", {0, 1}, "B1 0C D1 80 00", "B1 06 D0 D1 D0 00", 6, false},
      {"after a release", {0, 1}, "B1 0C D1 80 00", "B1 06 C0 41 D0 00", 6, false},
      {"under a tone slide", {0, 1}, "B1 0C D1 80 00", "B1 06 01 D0 01 10 00 41 D0 00", 6, false},
      {"another note at the second position", {0, 1, 2, 1, 0}, "B1 0C D1 80 00", "B1 06 D0 41 D0 00", 6, false},
      {"a sample played on from its held level", {0, 1}, "B1 0C D1 80 00", "B1 06 D0 D2 D0 00", 6, true},
  };
  // Amplitudes 15, 12, 9, then 6 held.
  const SampleDef decay{3, {{no_envelope, 0x8F, 0}, {no_envelope, 0x8C, 0}, {no_envelope, 0x89, 0}, {no_envelope, 0x86, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pt3Builder builder;
    builder.tempo(2)
        .positions(c.positions)
        .sample(1, decay)
        .sample(2, decay)
        .ornament(1, {0, {12, 0, 7}})
        .pattern(0, c.pattern0, rest, rest)
        .pattern(1, c.pattern1, rest, rest);
    if (c.positions.size() > 2) builder.pattern(2, "B1 0C 40 84 00", rest, rest);
    const Bytes module = builder.build();
    const ItModule layout = read_it_module(chip_it(module));
    for (const ItEntry& e : read_entries(layout.patterns.at(1).packed)) {
      if (e.channel == 1 && e.row == c.row) {
        EXPECT_TRUE(e.note < 0 || e.note >= 120) << "note " << e.note;
      }
    }
    if (c.rendered) expect_sounds_like_the_chip(module, 40, 5);
  }
}

// 31 samples × 4 ornaments: 124 combinations share 99 instruments.
TEST(ChipRender, NoMoreThan99Instruments) {
  Pt3Builder builder;
  std::string stream = "B1 01";
  for (int s = 1; s <= 31; ++s) {
    builder.sample(s, {0, {{no_envelope, static_cast<std::uint8_t>(0x80 | (s % 16)), 0}}});
    for (int o = 0; o < 4; ++o) {
      char row[16];
      std::snprintf(row, sizeof row, " %02X %02X 60", 0xD0 + s, 0x40 + o);
      stream += row;
    }
  }
  for (int o = 1; o < 4; ++o) builder.ornament(o, {0, {0, static_cast<std::int8_t>(o)}});
  const std::string silent = "B1 7C D0 00";
  const Bytes module = builder.tempo(1).positions({0}).pattern(0, stream + " 00", silent, silent).build();
  const Bytes it = chip_it(module);
  const ItModule layout = read_it_module(it);
  EXPECT_EQ(layout.ins_num, 99);
  int notes = 0;
  for (const ItEntry& e : read_entries(layout.patterns.at(0).packed)) {
    if (e.note < 0 || e.note >= 120) continue;
    ++notes;
    EXPECT_GE(e.instrument, 1);
    EXPECT_LE(e.instrument, 99);
  }
  EXPECT_EQ(notes, 124);
  EXPECT_TRUE(read_with_openmpt(it).log.empty());
  EXPECT_TRUE(read_with_mikmod(it).loaded);
}

// PT3's slides move the period by a step every few frames, so their speed in
// cents grows as the period falls; the IT's slides, row by row, follow that
// path within 25 cents on every tick: a slide down and a slow slide up with
// a delay (regular and fine IT slides), and a portamento that arrives at its
// note when the chip does. Each slide follows a note of its own, held at
// tempo 3 or 6 for 16 rows.
TEST(ChipRender, SlidesAndPortamentoFollowTheChipsPeriodSteps) {
  struct Case {
    const char* name;
    int tempo;
    const char* rows;  // channel A's rows of 16 after "B1 10"
    int row_count;
  };
  const Case cases[] = {
      {"down 1 a frame from period 194", 3, "D1 80 01 01 01 01 00", 1},
      {"up 1 every other frame from period 776", 6, "D1 68 01 02 02 FF FF", 1},
      {"portamento down an octave, 3 a frame", 3, "D1 80 02 74 01 00 00 03 00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string silent = "B1 20 D0 00";
    const Bytes module = Pt3Builder()
                             .tempo(c.tempo)
                             .positions({0})
                             .sample(1, {0, {{no_envelope, tone_line, 0}}})
                             .pattern(0, std::string("B1 10 ") + c.rows + " 00", silent, silent)
                             .build();
    expect_sounds_like_the_chip(module, 16 * c.row_count * c.tempo, 25);
  }
}

// A note sounds where most of its frames lie: a sample detuned by 5 period
// units under an ornament whose one step in eight leaps 3 octaves, beyond
// the pitch envelope's reach, stays within a few cents of the chip on the
// other seven, rather than being pulled toward the leap.
TEST(ChipRender, ADetunedNoteIsTunedToWhereMostOfItsFramesLie) {
  const SampleDef detuned{0, {{no_envelope, tone_line, 5}}};
  const Bytes module = held_module("D1 41 74", 48,
                                   Pt3Builder().sample(1, detuned).ornament(1, {0, {0, 0, 0, 0, 0, 0, 0, 36}}));
  const auto frames = ay_frames(module, 48);
  const auto it = measure::render_channel_ticks(chip_it(module), 0, 48);
  ASSERT_EQ(it.size(), 48u);
  for (std::size_t n = 0; n < 48; ++n) {
    if (n % 8 == 7) continue;  // the leap
    SCOPED_TRACE("tick " + std::to_string(n));
    const int period = frames[n].r[0] | (frames[n].r[1] & 15) << 8;
    EXPECT_NEAR(cents(it[n].pitch_hz, chip::ay_clock / (16.0 * period)), 0, 5);
  }
}

}  // namespace
}  // namespace kestro::testing
