/*
 * Compares what the chip did with how the IT rendering sounds, and condenses it into percentages
 * and a level fit. add_channel adds one channel's frames to a module's figures; summarise then
 * takes the finished modules and gives both pooled totals and medians over modules. Tallies and
 * fits hold only counts and sums, so adding them up gives, rounding aside, the same as having seen
 * the frames together.
 */
#include "measure/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestro::measure {
namespace {

constexpr int fewest_level_frames = 20;

// Takes a copy because it sorts. An even count gives the mean of the middle two, so 1, 2, 4, 9
// gives 3; NaN stands for no values.
double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size() / 2;
  return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

void add_tally(Tally& to, const Tally& t) {
  to.hits += t.hits;
  to.frames += t.frames;
}

void add_fit(LevelFit& to, const LevelFit& f) {
  to.n += f.n;
  to.sx += f.sx;
  to.sy += f.sy;
  to.sxx += f.sxx;
  to.syy += f.syy;
  to.sxy += f.sxy;
}

}  // namespace

double Tally::percent() const {
  return frames ? 100.0 * static_cast<double>(hits) / static_cast<double>(frames)
                : std::numeric_limits<double>::quiet_NaN();
}

void LevelFit::add(double x, double y) {
  ++n;
  sx += x;
  sy += y;
  sxx += x * x;
  syy += y * y;
  sxy += x * y;
}

// n * sxx - sx * sx is n squared times the variance of x, so both tests ask for a variance above
// 1e-9. That keeps the divisors of correlation and slope off zero: a module whose volume is 12
// throughout has no variance and is not usable.
bool LevelFit::usable() const {
  return n >= fewest_level_frames && n * sxx - sx * sx > 1e-9 * n * n && n * syy - sy * sy > 1e-9 * n * n;
}

double LevelFit::correlation() const {
  const double nn = static_cast<double>(n);
  return (nn * sxy - sx * sy) / std::sqrt((nn * sxx - sx * sx) * (nn * syy - sy * sy));
}

// In dB per volume step, as add_channel feeds the fit.
double LevelFit::slope() const {
  const double nn = static_cast<double>(n);
  return (nn * sxy - sx * sy) / (nn * sxx - sx * sx);
}

// An octave is 1200 cents, so 446.4 Hz against 440 is about 25. A missing pitch gives infinity,
// which fails the 25 and 50 cent limits and so counts as a miss.
double cents_between(double measured_hz, double expected_hz) {
  if (measured_hz <= 0 || expected_hz <= 0) return std::numeric_limits<double>::infinity();
  return 1200 * std::log2(measured_hz / expected_hz);
}

void add_channel(const std::vector<ChannelFacts>& ay, const std::vector<TickSound>& it, int offset,
                 ModuleFigures& figures, const std::vector<TickSound>& chip) {
  for (std::size_t n = 0; n < ay.size(); ++n) {
    const ChannelFacts& f = ay[n];
    // offset is the IT tick of AY frame 0. A tick outside the rendering counts as silence, so
    // where an IT ends early the remaining heard frames are misses.
    const long tick = static_cast<long>(n) + offset;
    const TickSound sound = tick >= 0 && tick < static_cast<long>(it.size()) ? it[static_cast<std::size_t>(tick)]
                                                                            : TickSound{0, silence_db};
    const bool it_silent = sound.level_db < it_silent_db;
    ++figures.channel_frames;
    if (f.heard) figures.silent_in_it.add(it_silent);
    else figures.sounding_in_it.add(!it_silent);

    // A pitch counts only where the IT is heard.
    const double off = it_silent ? std::numeric_limits<double>::infinity()
                                 : std::abs(cents_between(sound.pitch_hz, f.pitch_hz));
    if (f.tone_heard()) {
      figures.tone25.add(off <= 25);
      figures.tone50.add(off <= 50);
      if (f.plain_tone()) figures.plain50.add(off <= 50);
      if (f.noise_on) figures.tone_with_noise25.add(off <= 25);
      if (f.envelope) figures.tone_under_envelope25.add(off <= 25);
      // Only frames where the chip's own rendering is within 25 cents enter this tally, so it
      // leaves out pitches the measurement cannot find even there. chip is indexed by n, without
      // offset; when empty, it adds no frames.
      if (n < chip.size() && chip[n].level_db >= it_silent_db &&
          std::abs(cents_between(chip[n].pitch_hz, f.pitch_hz)) <= 25)
        figures.chip_pitched25.add(off <= 25);
    }
    if (f.heard && f.envelope && f.pitch_hz > 0) {
      figures.envelope50.add(off <= 50);
      (f.tone_heard() ? figures.envelope_with_tone50 : figures.envelope_alone50).add(off <= 50);
    }
    if (f.heard && f.noise_on && !f.tone_on && !f.envelope) figures.noise_unpitched.add(sound.pitch_hz <= 0);
    if (f.heard && !f.envelope && !it_silent) figures.level.add(f.volume, sound.level_db);
  }
}

// Pooled figures weigh modules by their frames, medians count them alike: 90 of 100 and 1 of 10
// pool to 82.7 %, while their median is 50 %.
Summary summarise(const std::vector<ModuleFigures>& modules) {
  Summary s;
  s.pooled.name = "pooled";
  std::vector<double> tone25, tone50, plain50, envelope50, chip_pitched25, silent, sounding, correlation, slope;
  const auto collect = [](std::vector<double>& to, const Tally& t) {
    // An empty tally's percent is NaN, which would upset the sort in median.
    if (t.frames > 0) to.push_back(t.percent());
  };
  for (const ModuleFigures& m : modules) {
    if (!m.failure.empty()) continue;
    ++s.modules;
    s.pooled.channel_frames += m.channel_frames;
    add_tally(s.pooled.tone25, m.tone25);
    add_tally(s.pooled.tone50, m.tone50);
    add_tally(s.pooled.plain50, m.plain50);
    add_tally(s.pooled.tone_with_noise25, m.tone_with_noise25);
    add_tally(s.pooled.tone_under_envelope25, m.tone_under_envelope25);
    add_tally(s.pooled.chip_pitched25, m.chip_pitched25);
    add_tally(s.pooled.envelope50, m.envelope50);
    add_tally(s.pooled.envelope_with_tone50, m.envelope_with_tone50);
    add_tally(s.pooled.envelope_alone50, m.envelope_alone50);
    add_tally(s.pooled.silent_in_it, m.silent_in_it);
    add_tally(s.pooled.sounding_in_it, m.sounding_in_it);
    add_tally(s.pooled.noise_unpitched, m.noise_unpitched);
    add_fit(s.pooled.level, m.level);
    collect(tone25, m.tone25);
    collect(tone50, m.tone50);
    collect(plain50, m.plain50);
    collect(chip_pitched25, m.chip_pitched25);
    collect(envelope50, m.envelope50);
    collect(silent, m.silent_in_it);
    collect(sounding, m.sounding_in_it);
    if (m.level.usable()) {
      correlation.push_back(m.level.correlation());
      slope.push_back(m.level.slope());
    }
  }
  s.median_tone25 = median(tone25);
  s.median_tone50 = median(tone50);
  s.median_plain50 = median(plain50);
  s.median_chip_pitched25 = median(chip_pitched25);
  s.median_envelope50 = median(envelope50);
  s.median_silent_in_it = median(silent);
  s.median_sounding_in_it = median(sounding);
  s.median_correlation = median(correlation);
  s.median_slope = median(slope);
  s.level_modules = static_cast<int>(correlation.size());
  return s;
}

}  // namespace kestro::measure
