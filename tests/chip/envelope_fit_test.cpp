// Fitting IT envelopes to per-tick curves, and reading them back as IT
// plays them (a loop plays its start and end ticks both, then starts again).
#include <gtest/gtest.h>

#include "chip/envelope_fit.h"

namespace kestro::testing {
namespace {

chip::Curve curve_of(std::initializer_list<double> values, int loop_tick = -1) {
  chip::Curve curve{};
  for (double v : values) {
    curve.target[curve.length] = v;
    curve.weight[curve.length] = 1;
    ++curve.length;
  }
  curve.loops = loop_tick >= 0;
  curve.loop_tick = loop_tick < 0 ? 0 : loop_tick;
  return curve;
}

TEST(EnvelopeFit, AShortCurveGetsANodeATickAndItsLoopPlaysOnAndOn) {
  // 64, 23, then 8, 3 again and again.
  const chip::ChipEnvelope e = chip::fit_envelope(curve_of({64, 23, 8, 3}, 2), 0, 64);
  ASSERT_EQ(e.node_count, 4);
  EXPECT_TRUE(e.loops);
  EXPECT_EQ(e.loop_begin, 2);
  EXPECT_EQ(e.loop_end, 3);
  const double expected[] = {64, 23, 8, 3, 8, 3, 8, 3};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(chip::envelope_value(e, t), expected[t]) << t;
}

TEST(EnvelopeFit, ALongCurveIsFollowedWithin25NodesAndValuesKeepTheirRange) {
  chip::Curve ramp{};
  ramp.length = chip::curve_ticks;
  for (int t = 0; t < ramp.length; ++t) {
    ramp.target[t] = t < 100 ? -40 + 0.7 * t : 30;  // a slide, clamped to ±32, then held
    ramp.weight[t] = 1;
  }
  const chip::ChipEnvelope e = chip::fit_envelope(ramp, -32, 32);
  EXPECT_LE(e.node_count, chip::envelope_nodes);
  EXPECT_FALSE(e.loops);
  for (int t = 0; t < ramp.length; ++t) {
    const double want = ramp.target[t] < -32 ? -32 : ramp.target[t];
    EXPECT_NEAR(chip::envelope_value(e, t), want, 0.75) << t;
  }
  EXPECT_EQ(chip::envelope_value(e, 500), 30);  // past the last node it holds
}

// A volume curve of 128 ticks made of 24 straight lines between integer
// nodes, each on a tick a node may take (every tick up to 31, every second
// up to 63, then every fourth, and the last): the best fit is that curve
// itself, with all 25 nodes, its error 0.
TEST(EnvelopeFit, ALongCurveOf24LinesIsFitExactlyWithAll25Nodes) {
  const int ticks[chip::envelope_nodes] = {0,  5,  10, 15, 20, 25, 30,  34,  40,  46,  52,  58, 64,
                                           68, 72, 76, 84, 88, 96, 100, 104, 112, 116, 120, 127};
  const int values[chip::envelope_nodes] = {64, 20, 50, 0,  33, 8,  60, 12, 44, 2,  64, 30, 5,
                                            40, 17, 58, 1,  29, 47, 9,  64, 23, 3,  38, 11};
  chip::Curve curve{};
  curve.length = chip::curve_ticks;
  for (int k = 0; k + 1 < chip::envelope_nodes; ++k) {
    for (int t = ticks[k]; t <= ticks[k + 1]; ++t) {
      curve.target[t] = values[k] + static_cast<double>(values[k + 1] - values[k]) * (t - ticks[k]) /
                                        (ticks[k + 1] - ticks[k]);
      curve.weight[t] = t % 3 == 0 ? 1 : 0.25 + t / 64.0;  // uneven weights change nothing where the fit is exact
    }
  }
  const chip::ChipEnvelope e = chip::fit_envelope(curve, 0, 64);
  EXPECT_EQ(e.node_count, chip::envelope_nodes);
  double error = 0;
  for (int t = 0; t < curve.length; ++t) {
    const double d = chip::envelope_value(e, t) - curve.target[t];
    error += curve.weight[t] * d * d;
  }
  EXPECT_LT(error, 1e-9);
}

TEST(EnvelopeFit, TicksThatDoNotCountTakeTheirNeighboursValue) {
  chip::Curve curve = curve_of({5, 99, 99, 7});
  curve.weight[1] = curve.weight[2] = 0;  // silent frames: their pitch does not matter
  const chip::ChipEnvelope e = chip::fit_envelope(curve, -32, 32);
  EXPECT_EQ(chip::envelope_value(e, 1), 5);
  EXPECT_EQ(chip::envelope_value(e, 3), 7);
}

}  // namespace
}  // namespace kestro::testing
