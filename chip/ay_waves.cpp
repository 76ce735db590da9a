#include "chip/ay_waves.h"

namespace kestro::chip {
namespace {

// Peak of the square and the noise (±), and of the envelope shapes around
// their middle: every wave has about the same loudness at level 15.
constexpr double peak = 96;

// The shape each envelope wave plays.
constexpr std::uint8_t saw_down_shape = 8, saw_up_shape = 12, triangle_shape = 10;

// Envelope level 0..15 at sample `i` of a shape, centred on the levels' mean.
double shape_value(WaveKind kind, std::uint32_t i) {
  int level = 0;
  if (kind == wave_saw_down) level = envelope_level(saw_down_shape, i % sawtooth_cycle / 2);
  if (kind == wave_saw_up) level = envelope_level(saw_up_shape, i % sawtooth_cycle / 2);
  if (kind == wave_triangle) level = envelope_level(triangle_shape, i % triangle_cycle);
  // The mean level is about 0.3: a shape swings from −0.3 to +0.7 of its peak.
  return (ay_level_amplitude[level] - ay_level_mean) * peak * 1.6;
}

}  // namespace

WaveKind shape_wave(std::uint8_t shape) {
  if (shape_is_triangle(shape)) return wave_triangle;
  return envelope_segments[shape & 15][0] == EnvelopeSegment::rise ? wave_saw_up : wave_saw_down;
}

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
