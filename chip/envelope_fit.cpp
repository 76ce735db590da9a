#include "chip/envelope_fit.h"

#include <cmath>

namespace kestro::chip {
namespace {

// Prefix sums of the weighted curve, so that the squared error of a straight
// segment between two nodes is a handful of operations.
struct Sums {
  double w[curve_ticks + 1], wn[curve_ticks + 1], wnn[curve_ticks + 1];
  double wy[curve_ticks + 1], wyy[curve_ticks + 1], wny[curve_ticks + 1];
};

int rounded(double value, int low, int high) {
  const long r = std::lround(value);
  return r < low ? low : r > high ? high : static_cast<int>(r);
}

// Error of ticks i+1..j on the straight line from (i, vi) to (j, vj).
double segment_error(const Sums& s, int i, int j, double vi, double vj) {
  const double slope = (vj - vi) / (j - i);
  const double c = vi - slope * i;
  const double w = s.w[j + 1] - s.w[i + 1], wn = s.wn[j + 1] - s.wn[i + 1], wnn = s.wnn[j + 1] - s.wnn[i + 1];
  const double wy = s.wy[j + 1] - s.wy[i + 1], wyy = s.wyy[j + 1] - s.wyy[i + 1], wny = s.wny[j + 1] - s.wny[i + 1];
  return c * c * w + slope * slope * wnn + wyy + 2 * c * slope * wn - 2 * c * wy - 2 * slope * wny;
}

}  // namespace

ChipEnvelope fit_envelope(const Curve& curve, int low, int high) {
  const int length = curve.length < 1 ? 1 : curve.length > curve_ticks ? curve_ticks : curve.length;
  const int loop_tick = curve.loops && curve.loop_tick >= 0 && curve.loop_tick < length ? curve.loop_tick : -1;

  // Ticks whose error does not count take the value of the nearest that does,
  // so that a node there sits on the curve.
  double y[curve_ticks];
  int last_weighted = -1;
  for (int n = 0; n < length; ++n) {
    if (curve.weight[n] > 0) {
      y[n] = curve.target[n];
      for (int m = last_weighted + 1; m < n; ++m) y[m] = last_weighted < 0 ? y[n] : y[last_weighted];
      last_weighted = n;
    }
  }
  for (int m = last_weighted + 1; m < length; ++m) y[m] = last_weighted < 0 ? 0 : y[last_weighted];

  double value[curve_ticks];
  for (int n = 0; n < length; ++n) value[n] = rounded(y[n], low, high);

  ChipEnvelope envelope{};
  envelope.loops = loop_tick >= 0;
  if (length <= envelope_nodes) {
    for (int n = 0; n < length; ++n) {
      envelope.nodes[n] = EnvelopeNode{static_cast<std::int8_t>(value[n]), static_cast<std::uint16_t>(n)};
    }
    envelope.node_count = static_cast<std::uint8_t>(length);
    envelope.loop_begin = static_cast<std::uint8_t>(loop_tick < 0 ? 0 : loop_tick);
    envelope.loop_end = static_cast<std::uint8_t>(length - 1);
    return envelope;
  }

  Sums s{};
  for (int n = 0; n < length; ++n) {
    const double w = curve.weight[n] > 0 ? curve.weight[n] : 0;
    s.w[n + 1] = s.w[n] + w;
    s.wn[n + 1] = s.wn[n] + w * n;
    s.wnn[n + 1] = s.wnn[n] + w * n * n;
    s.wy[n + 1] = s.wy[n] + w * y[n];
    s.wyy[n + 1] = s.wyy[n] + w * y[n] * y[n];
    s.wny[n + 1] = s.wny[n] + w * n * y[n];
  }

  // Nodes may sit on every tick early in the note, where most notes still
  // sound, and in the loop; elsewhere on every second and every fourth. The
  // errors count every tick.
  bool candidate[curve_ticks];
  for (int n = 0; n < length; ++n) {
    candidate[n] = n < 32 || (loop_tick >= 0 && n >= loop_tick) || (n < 64 && n % 2 == 0) || n % 4 == 0 ||
                   n == length - 1;
  }

  // best[k][j]: least error of ticks 0..j with k + 1 nodes, the last at j.
  constexpr double none = 1e300;
  double best[envelope_nodes][curve_ticks];
  std::int16_t from[envelope_nodes][curve_ticks] = {};
  for (auto& row : best)
    for (double& b : row) b = none;
  const double w0 = curve.weight[0] > 0 ? curve.weight[0] : 0;
  best[0][0] = w0 * (value[0] - y[0]) * (value[0] - y[0]);
  int layers = envelope_nodes;
  for (int k = 1; k < envelope_nodes; ++k) {
    if (best[k - 1][length - 1] <= 1e-9) {  // already exact: more nodes cannot help
      layers = k;
      break;
    }
    for (int j = 1; j < length; ++j) {
      if (!candidate[j]) continue;
      // A segment may not pass over the loop's first tick: a node sits there.
      const int earliest = loop_tick >= 0 && j > loop_tick ? loop_tick : 0;
      for (int i = j - 1; i >= earliest; --i) {
        // A segment adds no less than nothing: a start already worse cannot win.
        if (!candidate[i] || best[k - 1][i] >= best[k][j]) continue;
        const double e = best[k - 1][i] + segment_error(s, i, j, value[i], value[j]);
        if (e < best[k][j]) {
          best[k][j] = e;
          from[k][j] = static_cast<std::int16_t>(i);
        }
      }
    }
  }
  int k_best = layers > 1 ? 1 : 0;
  for (int k = 1; k < layers; ++k) {
    if (best[k][length - 1] < best[k_best][length - 1] - 1e-9) k_best = k;
  }
  int ticks[envelope_nodes];
  int j = length - 1;
  for (int k = k_best; k >= 0; --k) {
    ticks[k] = j;
    if (k > 0) j = from[k][j];
  }
  envelope.node_count = static_cast<std::uint8_t>(k_best + 1);
  for (int k = 0; k <= k_best; ++k) {
    envelope.nodes[k] = EnvelopeNode{static_cast<std::int8_t>(value[ticks[k]]), static_cast<std::uint16_t>(ticks[k])};
    if (ticks[k] == loop_tick) envelope.loop_begin = static_cast<std::uint8_t>(k);
  }
  envelope.loop_end = static_cast<std::uint8_t>(k_best);
  return envelope;
}

double envelope_value(const ChipEnvelope& envelope, int tick) {
  if (envelope.node_count == 0) return 0;
  const int last = envelope.node_count - 1;
  if (envelope.loops) {
    const int begin = envelope.nodes[envelope.loop_begin].tick;
    const int end = envelope.nodes[envelope.loop_end].tick;
    if (tick > end) tick = begin + (tick - begin) % (end - begin + 1);
  }
  if (tick >= envelope.nodes[last].tick) return envelope.nodes[last].value;
  for (int k = 1; k <= last; ++k) {
    const EnvelopeNode& a = envelope.nodes[k - 1];
    const EnvelopeNode& b = envelope.nodes[k];
    if (tick <= b.tick) {
      if (b.tick == a.tick) return b.value;
      return a.value + static_cast<double>(b.value - a.value) * (tick - a.tick) / (b.tick - a.tick);
    }
  }
  return envelope.nodes[last].value;
}

}  // namespace kestro::chip
