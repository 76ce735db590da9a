/*
 * Scores how alike two renderings of a channel sound, one 50 Hz tick at a time. chip_ticks
 * prepares the reference side once, so that compare_channel can set several renderings against it.
 * The comparisons of all channels are gathered in one vector before listen_figures runs, because
 * the gain it removes is a median over the whole module.
 */
#include "measure/listening.h"

#include <algorithm>
#include <cmath>

#include "chip/ay_chip.h"
#include "measure/ay_model.h"
#include "measure/chip_render.h"

namespace kestro::measure {
namespace {

// The tick's RMS in dBFS, as the tick analysis gives it (chip_render.h).
float tick_db(const float* x) {
  double sum = 0;
  for (int i = 0; i < tick_samples; ++i) sum += static_cast<double>(x[i]) * x[i];
  const double rms = std::sqrt(sum / tick_samples);
  // Digital silence has no logarithm, so rms 0 takes the floor value directly.
  return static_cast<float>(rms > 0 ? std::max<double>(20 * std::log10(rms), silence_db) : silence_db);
}

// Tick n of a signal, or silence past its end.
const float* tick_of(const std::vector<float>& x, std::size_t n, const std::vector<float>& silence) {
  const std::size_t from = n * tick_samples;
  // A last tick that is only partly there also counts as silence, which keeps reads inside the
  // buffer.
  return from + tick_samples <= x.size() ? x.data() + from : silence.data();
}

}  // namespace

// Expects a heard tick: a silent one at fixed volume would fall through to noise_alone.
ChipDoing chip_doing(const ChannelFacts& f) {
  if (f.envelope) {
    if (f.tone_heard()) return ChipDoing::tone_under_envelope;
    return f.noise_on ? ChipDoing::noise_under_envelope : ChipDoing::envelope_alone;
  }
  if (f.tone_heard()) return f.noise_on ? ChipDoing::tone_with_noise : ChipDoing::plain_tone;
  return ChipDoing::noise_alone;
}

std::vector<ChipTick> chip_ticks(const std::vector<ChannelFacts>& facts, const std::vector<float>& chip) {
  const std::vector<float> silence(tick_samples, 0.0f);
  std::vector<ChipTick> ticks(facts.size());
  for (std::size_t n = 0; n < facts.size(); ++n) {
    ChipTick& t = ticks[n];
    t.heard = facts[n].heard;
    // Unheard ticks keep their defaults and cost no spectrum.
    if (!t.heard) continue;
    const float* x = tick_of(chip, n, silence);
    t.doing = chip_doing(facts[n]);
    t.db = tick_db(x);
    t.spectrum = tick_bands(x);
  }
  return ticks;
}

void compare_channel(const std::vector<ChipTick>& chip, const std::vector<float>& it,
                     std::vector<TickComparison>& out) {
  const std::vector<float> silence(tick_samples, 0.0f);
  for (std::size_t n = 0; n < chip.size(); ++n) {
    TickComparison c;
    c.chip_heard = chip[n].heard;
    if (c.chip_heard) {
      const float* x = tick_of(it, n, silence);
      c.doing = chip[n].doing;
      c.chip_db = chip[n].db;
      c.it_db = tick_db(x);
      c.it_sounds = c.it_db >= it_silent_db;
      // Where the IT is silent the cosine stays 0, below listen_cosine.
      if (c.it_sounds) c.cosine = static_cast<float>(spectra_cosine(chip[n].spectrum, tick_bands(x)));
    }
    out.push_back(c);
  }
}

ListenFigures listen_figures(const std::vector<TickComparison>& ticks) {
  ListenFigures f;
  std::vector<float> differences;
  for (const TickComparison& t : ticks)
    if (t.chip_heard && t.it_sounds) differences.push_back(t.it_db - t.chip_db);
  if (!differences.empty()) {
    // An even count takes the upper of the two middle values: of 4 differences, index 2.
    const auto middle = differences.begin() + static_cast<long>(differences.size() / 2);
    std::nth_element(differences.begin(), middle, differences.end());
    f.gain_db = *middle;
  }
  for (const TickComparison& t : ticks) {
    if (!t.chip_heard) continue;
    // With a gain of -6 dB, a chip tick at -20 and an IT tick at -30 differ by 4 dB and pass.
    const bool hit = t.it_sounds && t.cosine >= static_cast<float>(listen_cosine) &&
                     std::abs(t.it_db - f.gain_db - t.chip_db) <= listen_level_db;
    f.pooled.add(hit);
    f.by_doing[static_cast<std::size_t>(t.doing)].add(hit);
    f.it_silent.add(!t.it_sounds);
  }
  return f;
}

// Only tallies are added; gain_db belongs to one module and is left alone.
void add_listen(ListenFigures& to, const ListenFigures& from) {
  const auto add = [](Tally& a, const Tally& b) {
    a.hits += b.hits;
    a.frames += b.frames;
  };
  add(to.pooled, from.pooled);
  for (int k = 0; k < chip_doings; ++k)
    add(to.by_doing[static_cast<std::size_t>(k)], from.by_doing[static_cast<std::size_t>(k)]);
  add(to.it_silent, from.it_silent);
}

std::vector<float> render_chip_channel_other_start(const AyRecording& recording, int channel, bool tone_inverted) {
  // The noise register 2^16 shifts on from the model's start, the envelope in
  // a triangle until the first R13 write.
  AyStartState start{tone_inverted, 1, 14};
  chip::NoiseRegister noise;
  // The step count is fixed, so repeated runs give the same ceiling.
  for (int i = 0; i < 65536; ++i) chip::next_noise_bit(noise);
  start.noise_bits = noise.bits;
  return render_ay_channel(recording, channel, render_rate, tick_samples, start);
}

}  // namespace kestro::measure
