#include "measure/ay_facts.h"

#include <algorithm>

namespace kestro::measure {
namespace {

constexpr int r7_mixer = 7;
constexpr int r11_envelope_low = 11, r12_envelope_high = 12, r13_shape = 13;
constexpr int volume_envelope_bit = 0x10;
constexpr double steps_per_ramp = 16;

enum class ShapeKind { one_shot, sawtooth, triangle };

// R13 → what the shape does (the table of the chip's ten shapes).
ShapeKind shape_kind(int shape) {
  switch (shape & 15) {
    case 8:
    case 12: return ShapeKind::sawtooth;
    case 10:
    case 14: return ShapeKind::triangle;
    default: return ShapeKind::one_shot;
  }
}

// The level a one-shot shape holds after its first ramp.
int held_level(int shape) { return (shape & 15) == 11 || (shape & 15) == 13 ? 15 : 0; }

}  // namespace

std::vector<ChannelFacts> channel_facts(const AyRecording& recording, int channel) {
  std::vector<ChannelFacts> facts;
  facts.reserve(recording.frames.size());
  const double cycles_per_frame = ay_clock_hz / ay_frame_hz;
  double steps = 0;  // envelope steps since the last R13 write, at the frame's start
  for (const AyFrame& frame : recording.frames) {
    const auto reg = [&](int r) { return static_cast<int>(frame.r[static_cast<std::size_t>(r)]); };
    ChannelFacts f;
    f.tone_period = reg(2 * channel) + 256 * (reg(2 * channel + 1) & 15);
    f.tone_hz = ay_clock_hz / (16.0 * std::max(f.tone_period, 1));
    f.tone_on = (reg(r7_mixer) & (1 << channel)) == 0;
    f.noise_on = (reg(r7_mixer) & (8 << channel)) == 0;
    f.volume = reg(8 + channel) & 15;
    f.envelope = (reg(8 + channel) & volume_envelope_bit) != 0;
    f.envelope_shape = reg(r13_shape) & 15;
    f.envelope_period = reg(r11_envelope_low) + 256 * reg(r12_envelope_high);
    const double step_cycles = 16.0 * std::max(f.envelope_period, 1);
    const ShapeKind kind = shape_kind(f.envelope_shape);
    if (kind == ShapeKind::sawtooth) f.envelope_hz = ay_clock_hz / (steps_per_ramp * step_cycles);
    if (kind == ShapeKind::triangle) f.envelope_hz = ay_clock_hz / (2 * steps_per_ramp * step_cycles);

    if (frame.r13_written) steps = 0;
    const double middle_steps = steps + cycles_per_frame / 2 / step_cycles;
    steps = std::min(steps + cycles_per_frame / step_cycles, 1e9);

    const bool tone = f.tone_on && f.tone_hz <= highest_heard_hz;
    const bool carrier = tone || f.noise_on;
    if (!f.envelope) {
      f.heard = f.volume > 0 && carrier;
    } else if (carrier) {
      f.heard = kind != ShapeKind::one_shot || middle_steps < steps_per_ramp || held_level(f.envelope_shape) > 0;
    } else {
      f.heard = kind != ShapeKind::one_shot && f.envelope_hz >= lowest_buzz_hz;
    }
    if (f.heard && tone) f.pitch_hz = f.tone_hz;
    else if (f.heard && f.envelope && !f.noise_on && f.envelope_hz >= lowest_pitch_heard_hz) f.pitch_hz = f.envelope_hz;
    facts.push_back(f);
  }
  return facts;
}

}  // namespace kestro::measure
