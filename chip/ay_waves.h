// The AY-3-8910's waveforms as tracker samples: the tone's square wave, the
// 17-bit noise generator's bit stream, and the hardware envelope's repeating
// shapes, with the chip's logarithmic output levels (chip/ay_chip.h).
#pragma once

#include <cstdint>

#include "chip/ay_chip.h"

namespace kestro::chip {

enum WaveKind : std::uint8_t {
  wave_tone,      // square, 50 % duty
  wave_noise,     // one noise bit a sample
  wave_saw_down,  // envelope shape 8: fall, fall, ...
  wave_saw_up,    // shape 12: rise, rise, ...
  wave_triangle,  // shapes 10 and 14: fall, rise, ...
  wave_silence,   // a level that does not sound: tone and noise off, or an envelope too slow to hear
  wave_buzzer,    // the tone under a repeating envelope: rendered (chip/buzzer.h)
  wave_rendered,  // a note's frames: rendered (chip/rendered_note.h)
  wave_tone_noise,  // tone AND noise: rendered (chip/tone_noise.h)
  wave_noise_note,  // a sound of the noise alone, its frames rendered (chip/noise_note.h)
};

inline constexpr std::uint32_t tone_cycle = 32;       // samples a cycle of the square wave
inline constexpr std::uint32_t sawtooth_cycle = 32;   // 16 levels, 2 samples each
inline constexpr std::uint32_t triangle_cycle = 32;   // 16 levels down, 16 up
inline constexpr std::uint32_t silence_length = 32;

// The wave an envelope shape plays as: the triangles as the triangle, the
// others as the sawtooth of their first ramp.
WaveKind shape_wave(std::uint8_t shape);

// Samples in one loop of the wave, which is the whole sample.
std::uint32_t wave_length(WaveKind kind);
// Samples a second that make one sample of the wave last what the chip gives
// at `hz` of its own rate: the tone's or envelope's audible frequency, or
// for noise the generator's shift rate.
double wave_rate(WaveKind kind, double hz);

// Fills `count` signed 8-bit sample values of the wave from sample `first` on.
// Noise is generated in order: `noise` carries the register from one call to
// the next (start from `first` 0 with a fresh register).
void fill_wave(WaveKind kind, std::uint32_t first, std::uint32_t count, std::int8_t* out, NoiseRegister& noise);

}  // namespace kestro::chip
