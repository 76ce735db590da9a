// What the AY makes of its registers, channel by channel and frame by frame:
// when it is heard and at what pitch; then the comparison's counting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "measure/ay_facts.h"
#include "measure/ay_model.h"
#include "measure/chip_render.h"
#include "measure/figures.h"

namespace kestro::measure {
namespace {

// Channel B's registers for one frame; the other channels stay off.
struct FrameB {
  int period = 450;  // R2, R3
  bool tone = true, noise = false;
  int volume = 12;   // R9, 16 and up: envelope mode
  int shape = 0;     // R13
  int envelope_period = 0;
  bool restart = false;  // w13
};

AyFrame frame_b(const FrameB& b) {
  AyFrame f;
  f.r[2] = static_cast<std::uint8_t>(b.period & 255);
  f.r[3] = static_cast<std::uint8_t>(b.period >> 8);
  f.r[7] = static_cast<std::uint8_t>(0x3F & ~((b.tone ? 0x02 : 0) | (b.noise ? 0x10 : 0)));
  f.r[9] = static_cast<std::uint8_t>(b.volume);
  f.r[11] = static_cast<std::uint8_t>(b.envelope_period & 255);
  f.r[12] = static_cast<std::uint8_t>(b.envelope_period >> 8);
  f.r[13] = static_cast<std::uint8_t>(b.shape);
  f.r13_written = b.restart;
  return f;
}

ChannelFacts facts_of(const FrameB& b) {
  AyRecording r;
  r.frames = {frame_b(b)};
  return channel_facts(r, 1).at(0);
}

TEST(AyFacts, WhenTheChannelIsHeardAndAtWhatPitch) {
  struct FactCase {
    std::string name;
    FrameB frame;
    bool heard;
    double pitch_hz;  // 0: none
    bool plain_tone;
  };
  const double tone_450 = 1773400 / (16.0 * 450);
  const FactCase cases[] = {
      {"tone", {}, true, tone_450, true},
      {"volume 0", {.volume = 0}, false, 0, false},
      {"tone and noise off: a constant level", {.tone = false, .volume = 15}, false, 0, false},
      {"noise alone", {.tone = false, .noise = true}, true, 0, false},
      {"tone and noise: the tone's pitch", {.noise = true}, true, tone_450, false},
      {"period 0 plays as 1: ultrasonic", {.period = 0}, false, 0, false},
      {"period 5: above 20 kHz", {.period = 5}, false, 0, false},
      {"period 4095, the lowest tone", {.period = 4095}, true, 1773400 / (16.0 * 4095), true},
      {"buzzer: triangle 14 alone", {.tone = false, .volume = 16, .shape = 14, .envelope_period = 100}, true,
       1773400 / (512.0 * 100), false},
      {"buzzer: sawtooth 8 alone", {.tone = false, .volume = 31, .shape = 8, .envelope_period = 100}, true,
       1773400 / (256.0 * 100), false},
      {"envelope below 10 Hz alone", {.tone = false, .volume = 16, .shape = 12, .envelope_period = 2000}, false, 0,
       false},
      {"envelope at 15 Hz alone: a level that moves", {.tone = false, .volume = 16, .shape = 12, .envelope_period = 462},
       false, 0, false},
      {"envelope at 20.6 Hz alone: a buzz", {.tone = false, .volume = 16, .shape = 12, .envelope_period = 336}, true,
       1773400 / (256.0 * 336), false},
      {"triangle at 17 Hz alone (ramps at 34 Hz)",
       {.tone = false, .volume = 16, .shape = 10, .envelope_period = 200}, false, 0, false},
      {"envelope with tone: the tone's pitch", {.volume = 16, .shape = 10, .envelope_period = 3}, true, tone_450, false},
      {"envelope with noise: no pitch", {.tone = false, .noise = true, .volume = 16, .shape = 8, .envelope_period = 9},
       true, 0, false},
      {"one-shot envelope alone: a click", {.tone = false, .volume = 16, .shape = 0, .envelope_period = 9000}, false, 0,
       false},
  };
  for (const FactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelFacts f = facts_of(c.frame);
    EXPECT_EQ(f.heard, c.heard);
    EXPECT_NEAR(f.pitch_hz, c.pitch_hz, 0.01);
    EXPECT_EQ(f.plain_tone(), c.plain_tone);
    EXPECT_EQ(f.tone_heard(), c.heard && c.frame.tone && c.pitch_hz > 0 && c.frame.period > 5);
  }
}

// A one-shot ramp of 256 * 350 cycles lasts 2.5 frames: heard while it runs
// at the frame's middle, then silent at 0 (shape 0) or held at 15 (shape 13),
// until R13 is written again.
TEST(AyFacts, OneShotEnvelopesEndWhereTheirRampEnds) {
  for (const int shape : {0, 13}) {
    SCOPED_TRACE("shape " + std::to_string(shape));
    AyRecording r;
    for (int n = 0; n < 7; ++n)
      r.frames.push_back(frame_b({.volume = 16, .shape = shape, .envelope_period = 350, .restart = n == 0 || n == 5}));
    const std::vector<ChannelFacts> f = channel_facts(r, 1);
    const bool holds = shape == 13;
    const bool expected[] = {true, true, true, holds, holds, true, true};
    for (int n = 0; n < 7; ++n) EXPECT_EQ(f[static_cast<std::size_t>(n)].heard, expected[n]) << "frame " << n;
  }
}

// The chip's own output, modelled from the registers, measured against what
// the registers say: the model, the tick analysis and the rules of hearing
// agree on every kind of frame.
TEST(AyModel, ItsOutputIsHeardWhereTheRegistersSayAndAtTheirPitch) {
  struct ModelCase {
    std::string name;
    FrameB frame;
    int restart_every = 0;  // frames between R13 writes, 0: only on the first
    bool tone_pitch = true;  // the tone's pitch measured where it is heard
  };
  const ModelCase cases[] = {
      {"tone, 246 Hz", {}},
      {"low tone, 27 Hz", {.period = 4095, .volume = 15}},
      {"high tone, 8.3 kHz", {.period = 13, .volume = 9}},
      {"noise alone", {.tone = false, .noise = true}},
      {"volume 0", {.volume = 0}},
      {"constant level", {.tone = false, .volume = 15}},
      {"ultrasonic tone", {.period = 2}},
      {"buzzer triangle, 34.6 Hz", {.tone = false, .volume = 16, .shape = 14, .envelope_period = 100}},
      {"buzzer sawtooth, 277 Hz", {.tone = false, .volume = 16, .shape = 8, .envelope_period = 25}},
      {"sawtooth alone at 15 Hz: silent", {.tone = false, .volume = 16, .shape = 12, .envelope_period = 462}},
      {"triangle alone at 17 Hz, ramps at 34 Hz: silent",
       {.tone = false, .volume = 16, .shape = 10, .envelope_period = 200}},
      // The tone lets the triangle through while it is high: a 3.5 kHz
      // triangle chopped at 246 Hz, no steady period.
      {"tone under a fast triangle", {.volume = 16, .shape = 10, .envelope_period = 1}, 0, false},
      {"tone, decaying envelope restarted", {.volume = 16, .shape = 0, .envelope_period = 350}, 5},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int frames = 20;
    AyRecording r;
    for (int n = 0; n < frames; ++n) {
      FrameB b = c.frame;
      b.restart = n == 0 || (c.restart_every && n % c.restart_every == 0);
      r.frames.push_back(frame_b(b));
    }
    const std::vector<TickSound> ticks =
        analyse_ticks(render_ay_channel(r, 1, render_rate, tick_samples), render_rate, tick_samples, frames);
    const std::vector<ChannelFacts> facts = channel_facts(r, 1);
    ModuleFigures m;
    add_channel(facts, ticks, 0, m);
    EXPECT_EQ(m.silent_in_it.hits, 0);
    EXPECT_EQ(m.sounding_in_it.hits, 0);
    EXPECT_EQ(m.tone25.hits, c.tone_pitch ? m.tone25.frames : 0);
    EXPECT_EQ(m.envelope_alone50.hits, m.envelope_alone50.frames);
    EXPECT_EQ(m.noise_unpitched.hits, m.noise_unpitched.frames);
  }
}

// ---- counting -------------------------------------------------------------

ChannelFacts tone(double hz) {
  ChannelFacts f;
  f.tone_on = true;
  f.tone_hz = f.pitch_hz = hz;
  f.volume = 15;
  f.heard = true;
  return f;
}

TEST(Figures, CountsPitchesSilencesAndLevelsFrameByFrame) {
  ChannelFacts silent;
  ChannelFacts buzzer = tone(0);
  buzzer.tone_on = false;
  buzzer.envelope = true;
  buzzer.pitch_hz = 100;
  ChannelFacts noisy = tone(440);
  noisy.noise_on = true;
  const std::vector<ChannelFacts> ay = {tone(440), tone(440), tone(440), tone(440), tone(440), noisy,
                                        buzzer,    buzzer,    silent,    silent};
  const std::vector<TickSound> it = {
      {440, -20},     // exact
      {445.9f, -20},  // +23 cents
      {452.1f, -20},  // +47 cents
      {0, -20},       // no pitch: a miss
      {440, -100},    // silent in the IT: its pitch does not count
      {880, -20},     // an octave off, tone with noise
      {101, -20},     // buzzer within 50 cents
      {110, -20},     // buzzer off by 165 cents
      {0, -20},       // sounding where the AY is silent
  };                  // the last frame has no tick: silent
  ModuleFigures m;
  add_channel(ay, it, 0, m);
  EXPECT_EQ(m.channel_frames, 10);
  EXPECT_EQ(m.tone25.frames, 6);
  EXPECT_EQ(m.tone25.hits, 2);  // 440 and +23 cents
  EXPECT_EQ(m.tone50.hits, 3);
  EXPECT_EQ(m.plain50.frames, 5);
  EXPECT_EQ(m.plain50.hits, 3);
  EXPECT_EQ(m.envelope50.frames, 2);
  EXPECT_EQ(m.envelope50.hits, 1);
  EXPECT_EQ(m.silent_in_it.frames, 8);
  EXPECT_EQ(m.silent_in_it.hits, 1);
  EXPECT_EQ(m.sounding_in_it.frames, 2);
  EXPECT_EQ(m.sounding_in_it.hits, 1);
  EXPECT_EQ(m.level.n, 5);  // heard at a fixed volume, sounding in the IT

  // The same ticks one late: offset 1 lines them up again.
  std::vector<TickSound> late = {{0, silence_db}};
  late.insert(late.end(), it.begin(), it.end());
  ModuleFigures shifted;
  add_channel(ay, late, 1, shifted);
  EXPECT_EQ(shifted.tone25.hits, m.tone25.hits);
  EXPECT_EQ(shifted.silent_in_it.hits, m.silent_in_it.hits);
}

TEST(Figures, LevelFitAndTheMedianModule) {
  ModuleFigures steady, noisy, failed;
  for (int i = 0; i < 30; ++i) {
    const int volume = 1 + i % 15;
    steady.level.add(volume, 3.0 * volume - 60);
    noisy.level.add(volume, 2.0 * volume - 60 + (i % 2 ? 4 : -4));
  }
  EXPECT_NEAR(steady.level.correlation(), 1.0, 1e-9);
  EXPECT_NEAR(steady.level.slope(), 3.0, 1e-9);
  EXPECT_LT(noisy.level.correlation(), 0.99);
  EXPECT_NEAR(noisy.level.slope(), 2.0, 0.1);
  ModuleFigures few;
  few.level.add(1, -50);
  few.level.add(15, -10);
  EXPECT_FALSE(few.level.usable());

  steady.tone25 = {9, 10};
  noisy.tone25 = {5, 10};
  few.tone25 = {1, 10};
  failed.failure = "kestro /s exit code 1";
  failed.tone25 = {0, 1000};
  const Summary s = summarise({steady, noisy, few, failed});
  EXPECT_EQ(s.modules, 3);
  EXPECT_EQ(s.pooled.tone25.hits, 15);
  EXPECT_EQ(s.pooled.tone25.frames, 30);
  EXPECT_DOUBLE_EQ(s.median_tone25, 50.0);
  EXPECT_EQ(s.level_modules, 2);  // `few` has too few frames
  EXPECT_NEAR(s.median_slope, 2.5, 0.1);
  EXPECT_TRUE(std::isnan(s.median_plain50));  // no module has plain tones
}

}  // namespace
}  // namespace kestro::measure
