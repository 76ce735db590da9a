// Pitch and level of each tick of a rendered channel (see chip_render.h for
// the method and its limits).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "measure/chip_render.h"

namespace kestro::measure {
namespace {

// A cut through the middle level, at a fractional sample position.
struct Cut {
  double at;
  bool rising;
};

// A span from one cut to the next of the same direction: one period.
struct Period {
  double from, to;
  double length() const { return to - from; }
};

// Periods may differ from their median by this share (and a sample and a
// half, for edges that fall between samples) and still count as one pitch.
constexpr double period_tolerance = 0.05;
constexpr double period_slack_samples = 1.5;
constexpr double hysteresis_share = 0.2;  // of the tick's range, either side of the middle
// Below this range (peak to peak) a tick is taken as a constant level.
constexpr float flattest_range = 2e-5f;

// The cuts of x[from, to) through `middle`: a rising cut counts once the
// signal, coming from below middle - hysteresis, reaches middle + hysteresis;
// it is placed where the signal last passed the middle on the way.
void find_cuts(const std::vector<float>& x, long from, long to, float middle, float hysteresis,
               std::vector<Cut>& cuts) {
  cuts.clear();
  enum class Side { unknown, low, high } side = Side::unknown;
  double up = -1, down = -1;  // last passes through the middle, -1: none since the side changed
  for (long i = from; i < to; ++i) {
    const float v = x[static_cast<std::size_t>(i)];
    if (i > from) {
      const float before = x[static_cast<std::size_t>(i - 1)];
      if (before < middle && v >= middle) up = static_cast<double>(i - 1) + (middle - before) / (v - before);
      if (before > middle && v <= middle) down = static_cast<double>(i - 1) + (before - middle) / (before - v);
    }
    if (v >= middle + hysteresis && side != Side::high) {
      if (side == Side::low && up >= 0) cuts.push_back({up, true});
      side = Side::high;
      down = -1;
    } else if (v <= middle - hysteresis && side != Side::low) {
      if (side == Side::high && down >= 0) cuts.push_back({down, false});
      side = Side::low;
      up = -1;
    }
  }
}

void periods_of(const std::vector<Cut>& cuts, std::vector<Period>& periods) {
  periods.clear();
  for (const bool rising : {true, false}) {
    double last = -1;
    for (const Cut& cut : cuts) {
      if (cut.rising != rising) continue;
      if (last >= 0) periods.push_back({last, cut.at});
      last = cut.at;
    }
  }
}

double median_length(std::vector<Period>& periods) {
  std::vector<double> lengths;
  lengths.reserve(periods.size());
  for (const Period& p : periods) lengths.push_back(p.length());
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<long>(lengths.size() / 2), lengths.end());
  return lengths[lengths.size() / 2];
}

// The mean period when all the periods agree, else 0; each period weighs
// `weight(p)`.
template <typename Weight>
double agreed_period(std::vector<Period>& periods, Weight weight) {
  if (periods.empty()) return 0;
  const double median = median_length(periods);
  const double slack = median * period_tolerance + period_slack_samples;
  double sum = 0, weights = 0;
  for (const Period& p : periods) {
    if (std::abs(p.length() - median) > slack) return 0;
    sum += weight(p) * p.length();
    weights += weight(p);
  }
  return weights > 0 ? sum / weights : 0;
}

float level_db(const std::vector<float>& x, long from, long to) {
  double sum = 0;
  for (long i = from; i < to; ++i) sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
  const double rms = std::sqrt(sum / static_cast<double>(to - from));
  const double db = rms > 0 ? 20 * std::log10(rms) : silence_db;
  return static_cast<float>(std::max<double>(db, silence_db));
}

// Scratch space reused from tick to tick.
struct Scratch {
  std::vector<Cut> cuts;
  std::vector<Period> periods;
};

float tick_pitch(const std::vector<float>& x, int rate, long from, long to, Scratch& s) {
  const auto [low, high] = std::minmax_element(x.begin() + from, x.begin() + to);
  const float range = *high - *low;
  if (range < flattest_range) return 0;
  const float middle = *low + range / 2;
  const float hysteresis = range * static_cast<float>(hysteresis_share);
  const double longest = static_cast<double>(rate) / lowest_pitch_hz;

  // A period inside the tick: the tick alone decides.
  find_cuts(x, from, to, middle, hysteresis, s.cuts);
  periods_of(s.cuts, s.periods);
  double period = 0;
  if (!s.periods.empty()) {
    period = agreed_period(s.periods, [](const Period&) { return 1.0; });
  } else {
    // A low tone: the periods that overlap the tick, from the ticks around it.
    const long reach = static_cast<long>(longest);
    const long wide_from = std::max(0L, from - reach);
    const long wide_to = std::min(static_cast<long>(x.size()), to + reach);
    find_cuts(x, wide_from, wide_to, middle, hysteresis, s.cuts);
    periods_of(s.cuts, s.periods);
    const auto outside = [&](const Period& p) { return p.to <= from || p.from >= to; };
    s.periods.erase(std::remove_if(s.periods.begin(), s.periods.end(), outside), s.periods.end());
    // Each period counts by the share of it that lies in the tick; where the
    // pitch changes at the tick's edge, only the periods mostly in the tick.
    const auto inside_share = [&](const Period& p) {
      return (std::min<double>(p.to, to) - std::max<double>(p.from, from)) / p.length();
    };
    if (agreed_period(s.periods, inside_share) == 0) {
      double best = 0;
      for (const Period& p : s.periods) best = std::max(best, inside_share(p));
      const double keep = std::min(0.5, best);
      s.periods.erase(std::remove_if(s.periods.begin(), s.periods.end(),
                                     [&](const Period& p) { return inside_share(p) < keep; }),
                      s.periods.end());
    }
    period = agreed_period(s.periods, inside_share);
  }
  if (period <= 0 || period > longest) return 0;
  return static_cast<float>(rate / period);
}

}  // namespace

std::vector<TickSound> analyse_ticks(const std::vector<float>& signal, int sample_rate, int samples_per_tick,
                                     int ticks) {
  std::vector<TickSound> sounds;
  sounds.reserve(static_cast<std::size_t>(std::max(ticks, 0)));
  Scratch scratch;
  for (int n = 0; n < ticks; ++n) {
    const long from = static_cast<long>(n) * samples_per_tick;
    const long to = from + samples_per_tick;
    TickSound sound{0, level_db(signal, from, to)};
    if (sound.level_db > quietest_pitched_db) sound.pitch_hz = tick_pitch(signal, sample_rate, from, to, scratch);
    sounds.push_back(sound);
  }
  return sounds;
}

}  // namespace kestro::measure
