#include "chip/buzzer.h"

#include <cmath>
#include <numeric>

namespace kestro::chip {
namespace {

// The longest loop: a ratio of large coprime periods repeats too seldom.
constexpr std::uint32_t longest_loop = 16384;
// From the render's ±1 to 8-bit values: a buzzer swings from about −0.15 to
// +0.85 of full scale, kept below clipping.
constexpr double value_scale = 148;
// How far the loop's ratio of envelope to tone cycles may lie from the chip's:
// beyond a few per cent the shape's pitch drifts out of its semitone.
constexpr double ratio_tolerance = 0.03;
// The fewest sample values a tone cycle, and an envelope cycle, take.
constexpr std::uint32_t least_values_a_cycle = 64;

// The envelope period as the tone sees it: clock cycles of one shape cycle
// over the tone's 16 a period.
std::uint64_t shape_units(const BuzzerRatio& r) {
  return static_cast<std::uint64_t>(envelope_divider(r.shape) / generator_cycles) * tone_period_of(r.envelope_period);
}

}  // namespace

bool same_buzzer(std::uint8_t shape_a, const BuzzerLoop& a, std::uint8_t shape_b, const BuzzerLoop& b) {
  return (shape_a & 15) == (shape_b & 15) && a.tone_cycles == b.tone_cycles && a.envelope_cycles == b.envelope_cycles &&
         a.length == b.length;
}

bool buzzer_loop(const BuzzerRatio& ratio, BuzzerLoop& loop) {
  const double cycles_ratio = tone_period_of(ratio.tone_period) / static_cast<double>(shape_units(ratio));
  // Values a tone cycle: from the counts alone, so that transpositions
  // match, and enough for the faster of the two cycles.
  std::uint32_t per_tone_cycle = least_values_a_cycle;
  while (per_tone_cycle < least_values_a_cycle * cycles_ratio) per_tone_cycle *= 2;
  for (std::uint32_t b = 1; b * per_tone_cycle <= longest_loop; ++b) {
    const double a = std::round(cycles_ratio * b);
    if (a < 1 || std::fabs(a / b - cycles_ratio) > ratio_tolerance * cycles_ratio) continue;
    loop.length = b * per_tone_cycle;
    loop.tone_cycles = b;
    loop.envelope_cycles = static_cast<std::uint32_t>(a);
    return true;
  }
  return false;
}

void start_buzzer(BuzzerRender& render, const BuzzerRatio& ratio, const BuzzerLoop& loop) {
  start_channel_render(render.channel, 0, 44100);
  const double tone_cycle = generator_cycles * tone_period_of(ratio.tone_period);
  render.channel.cycles_per_sample = tone_cycle * loop.tone_cycles / loop.length;
  AyFrame frame;
  frame.r[0] = static_cast<std::uint8_t>(ratio.tone_period & 0xFF);
  frame.r[1] = static_cast<std::uint8_t>(ratio.tone_period >> 8 & 15);
  frame.r[r_mixer] = 0x3E;  // A's tone on, noise off
  frame.r[r_volume] = volume_from_envelope;
  frame.r[r_envelope_low] = static_cast<std::uint8_t>(ratio.envelope_period & 0xFF);
  frame.r[r_envelope_high] = static_cast<std::uint8_t>(ratio.envelope_period >> 8);
  frame.r[r_envelope_shape] = ratio.shape;
  frame.r13_written = true;
  enter_channel_frame(render.channel, frame);
  // The envelope's step as the loop's counts make it, so that the loop closes.
  const double shape_cycle = tone_cycle * loop.tone_cycles / loop.envelope_cycles;
  render.channel.envelope_step = shape_cycle / (envelope_divider(ratio.shape) / envelope_step_cycles);
  render.channel.envelope_due = render.channel.envelope_step;
}

void fill_buzzer(BuzzerRender& render, std::uint32_t count, std::int8_t* out) {
  constexpr std::uint32_t block = 256;
  float values[block];
  for (std::uint32_t done = 0; done < count; done += block) {
    const std::uint32_t n = count - done < block ? count - done : block;
    render_channel_samples(render.channel, values, static_cast<int>(n));
    for (std::uint32_t k = 0; k < n; ++k) {
      const double v = std::round(values[k] * value_scale);
      out[done + k] = static_cast<std::int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
    }
  }
}

}  // namespace kestro::chip
