#include "chip/ay_waves.h"

namespace kestro::chip {
namespace {

// Peak of the square and the noise (±), and of the envelope shapes around
// their middle: every wave has about the same loudness at level 15.
constexpr double peak = 96;

// Envelope level 0..15 at sample `i` of a shape, centred on the shape's mean.
double shape_value(WaveKind kind, std::uint32_t i) {
  int level = 0;
  if (kind == wave_saw_down) level = 15 - static_cast<int>(i % sawtooth_cycle / 2);
  if (kind == wave_saw_up) level = static_cast<int>(i % sawtooth_cycle / 2);
  if (kind == wave_triangle) {
    const auto at = static_cast<int>(i % triangle_cycle);
    level = at < 16 ? 15 - at : at - 16;
  }
  double mean = 0;
  for (double a : ay_level_amplitude) mean += a;
  mean /= 16;
  // The mean level is about 0.3: a shape swings from −0.3 to +0.7 of its peak.
  return (ay_level_amplitude[level] - mean) * peak * 1.6;
}

}  // namespace

std::uint32_t wave_length(WaveKind kind) {
  switch (kind) {
    case wave_tone: return tone_cycle;
    case wave_noise: return noise_length;
    case wave_triangle: return triangle_cycle;
    case wave_silence: return silence_length;
    default: return sawtooth_cycle;
  }
}

double wave_rate(WaveKind kind, double hz) { return kind == wave_noise ? hz : hz * wave_length(kind); }

int next_noise_bit(NoiseRegister& noise) {
  const int bit = static_cast<int>(noise.bits & 1);
  const std::uint32_t fed = (noise.bits ^ noise.bits >> 3) & 1;
  noise.bits = noise.bits >> 1 | fed << 16;
  return bit;
}

void fill_wave(WaveKind kind, std::uint32_t first, std::uint32_t count, std::int8_t* out, NoiseRegister& noise) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t i = first + k;
    double value = 0;
    if (kind == wave_tone) value = i % tone_cycle < tone_cycle / 2 ? peak : -peak;
    else if (kind == wave_noise) value = next_noise_bit(noise) != 0 ? peak : -peak;
    else if (kind == wave_silence) value = 0;
    else value = shape_value(kind, i);
    out[k] = static_cast<std::int8_t>(value < 0 ? value - 0.5 : value + 0.5);
  }
}

}  // namespace kestro::chip
