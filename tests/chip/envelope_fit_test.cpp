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

TEST(EnvelopeFit, TicksThatDoNotCountTakeTheirNeighboursValue) {
  chip::Curve curve = curve_of({5, 99, 99, 7});
  curve.weight[1] = curve.weight[2] = 0;  // silent frames: their pitch does not matter
  const chip::ChipEnvelope e = chip::fit_envelope(curve, -32, 32);
  EXPECT_EQ(chip::envelope_value(e, 1), 5);
  EXPECT_EQ(chip::envelope_value(e, 3), 7);
}

}  // namespace
}  // namespace kestro::testing
