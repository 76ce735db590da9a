// The AY-3-8910's waveforms as tracker samples: the tone's square wave, the
// 17-bit noise generator's bit stream, and the hardware envelope's repeating
// shapes, with the chip's logarithmic output levels.
#pragma once

#include <cstdint>

namespace kestro::chip {

// Relative output amplitude of AY level 0..15 (level 15 = 1, level 0 silence):
// a Spectrum 128's AY-3-8912 measured on its channel C.
inline constexpr double ay_level_amplitude[16] = {0,      0.0105, 0.0154, 0.0216, 0.0314, 0.0461, 0.0635, 0.1061,
                                                  0.1319, 0.2163, 0.2973, 0.3908, 0.5129, 0.6371, 0.8186, 1};

enum WaveKind : std::uint8_t {
  wave_tone,      // square, 50 % duty
  wave_noise,     // one noise bit a sample
  wave_saw_down,  // envelope shape 8: fall, fall, ...
  wave_saw_up,    // shape 12: rise, rise, ...
  wave_triangle,  // shapes 10 and 14: fall, rise, ...
  wave_silence,   // a level that does not sound: tone and noise off, or an envelope too slow to hear
};

inline constexpr std::uint32_t tone_cycle = 32;       // samples a cycle of the square wave
inline constexpr std::uint32_t sawtooth_cycle = 32;   // 16 levels, 2 samples each
inline constexpr std::uint32_t triangle_cycle = 32;   // 16 levels down, 16 up
inline constexpr std::uint32_t noise_length = 131071; // the generator repeats after 2^17 − 1 shifts
inline constexpr std::uint32_t silence_length = 32;

// Samples in one loop of the wave, which is the whole sample.
std::uint32_t wave_length(WaveKind kind);
// Samples a second that make one sample of the wave last what the chip gives
// at `hz` of its own rate: the tone's or envelope's audible frequency, or
// for noise the generator's shift rate.
double wave_rate(WaveKind kind, double hz);

// The 17-bit noise shift register: output bit 0; new bit 16 = bit 0 XOR bit 3.
struct NoiseRegister {
  std::uint32_t bits = 1;
};
int next_noise_bit(NoiseRegister& noise);

// Fills `count` signed 8-bit sample values of the wave from sample `first` on.
// Noise is generated in order: `noise` carries the register from one call to
// the next (start from `first` 0 with a fresh register).
void fill_wave(WaveKind kind, std::uint32_t first, std::uint32_t count, std::int8_t* out, NoiseRegister& noise);

}  // namespace kestro::chip
