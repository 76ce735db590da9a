#include "chip/tone_noise.h"

#include <algorithm>
#include <cmath>

namespace kestro::chip {
namespace {

// The rate the loop is rendered at for its note: what the ear hears, up to
// 20 kHz, of the noise the render's box filter leaves.
constexpr double rendered_rate = 40000;
// How long the loop lasts at its note: three quarters of the chip's frames of
// tone with noise lie in runs of 12 frames or fewer, which never hear it
// repeat; short enough for the module's size and the time to render it.
constexpr double loop_seconds = 0.25;
constexpr std::uint32_t fewest_per_tone_cycle = 4, most_per_tone_cycle = 8192;
constexpr std::uint32_t longest_loop = 65536;
// The model's envelope, at its slowest, steps once every 16 · 65535 clock
// cycles: a loop shorter than that never meets a step after its start, which
// the render can then leave out.
constexpr double most_loop_cycles = envelope_step_cycles * 0xFFFF;
// From the render's ±0.5 at level 15 to the 8-bit values of the bank's square
// (±96): the same level as the chip's, the AND's swing included.
constexpr double value_scale = 192;

}  // namespace

bool tone_noise_loop(int tone_period, int noise_period, ToneNoiseLoop& loop) {
  const int tone = tone_period_of(tone_period & 0x0FFF), noise = tone_period_of(noise_period & 31);
  if (tone < lowest_heard_period) return false;
  const double tone_hz = generator_hz(tone);
  loop.white = noise <= white_noise_period;
  loop.step = static_cast<std::int16_t>(
      loop.white ? std::lround(white_bands_per_octave * std::log2(tone_hz))
                 : std::lround(ratio_steps_per_octave * std::log2(static_cast<double>(tone) / noise)));
  loop.tone_period = static_cast<std::uint16_t>(tone);
  loop.noise_period = static_cast<std::uint8_t>(noise);
  const double per_cycle = 2 * std::round(rendered_rate / tone_hz / 2);
  loop.per_tone_cycle = static_cast<std::uint32_t>(
      std::fmin(most_per_tone_cycle, std::fmax(fewest_per_tone_cycle, per_cycle)));
  const auto cycles = static_cast<std::uint32_t>(std::ceil(loop_seconds * tone_hz));
  const auto fit = static_cast<std::uint32_t>(most_loop_cycles / (generator_cycles * tone));
  loop.tone_cycles = std::max<std::uint32_t>(1, std::min({cycles, fit, longest_loop / loop.per_tone_cycle}));
  loop.length = loop.tone_cycles * loop.per_tone_cycle;
  return true;
}

bool same_tone_noise(const ToneNoiseLoop& a, const ToneNoiseLoop& b) { return a.white == b.white && a.step == b.step; }

double tone_noise_events(const ToneNoiseLoop& loop) {
  return loop.length + 2.0 * loop.tone_cycles + loop.tone_cycles * static_cast<double>(loop.tone_period) / loop.noise_period;
}

void start_tone_noise(ToneNoiseRender& render, const ToneNoiseLoop& loop) {
  // As the model starts a channel and enters the loop's frame: every
  // counter due at once, the tone low until its first edge.
  render = ToneNoiseRender{};
  render.cycles_per_value = generator_cycles * loop.tone_period / loop.per_tone_cycle;
  render.tone_half = generator_cycles / 2 * loop.tone_period;
  render.noise_shift = generator_cycles * loop.noise_period;
  render.noise.bits = tone_noise_start_bits;
}

void fill_tone_noise(ToneNoiseRender& render, std::uint32_t count, std::int8_t* out) {
  ToneNoiseRender r = render;
  for (std::uint32_t k = 0; k < count; ++k) {
    double left = r.cycles_per_value, sum = 0;
    while (left > 0) {
      double span = left;
      if (r.tone_due < span) span = r.tone_due;
      if (r.noise_due < span) span = r.noise_due;
      // Level 15 is 1: the gate open gives 1 less the slow part of a half.
      sum += span * (r.tone_out && (r.noise.bits & 1) ? 0.5 : -0.5);
      left -= span;
      r.tone_due -= span;
      r.noise_due -= span;
      if (r.tone_due <= 0) {
        r.tone_out = !r.tone_out;
        r.tone_due += r.tone_half;
      }
      if (r.noise_due <= 0) {
        next_noise_bit(r.noise);
        r.noise_due += r.noise_shift;
      }
    }
    // The model's float, scaled as the bank's square.
    const double v = static_cast<float>(sum / r.cycles_per_value) * value_scale;
    out[k] = static_cast<std::int8_t>(v < -128 ? -128 : v > 127 ? 127 : v < 0 ? v - 0.5 : v + 0.5);
  }
  render = r;
}

}  // namespace kestro::chip
