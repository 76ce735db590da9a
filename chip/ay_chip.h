// The AY-3-8910 as the Spectrum 128 drives it: its clock and frame rate, the
// DAC's levels, the tone and noise generators, the envelope's shapes, the
// frame record of its registers, and where the ear stops hearing what it
// gives. The player (chip/pt3_player.h), the waveforms (chip/ay_waves.h),
// the sound analysis of `/s`, the AY renderer (chip/ay_render.h) and the
// measurement program (measure/) all take these facts from here.
#pragma once

#include <cstdint>

namespace kestro::chip {

// ---- Clock and frames ------------------------------------------------------

// The 128 clocks the AY at half its CPU clock of 3.5469 MHz: 1773400 Hz is
// the value players and emulators use.
inline constexpr double ay_clock = 1773400.0;
// A PT3 player runs once a video frame: 70908 CPU cycles, 50.02 Hz.
inline constexpr double frame_hz = 3546900.0 / 70908;
inline constexpr double frame_cycles = ay_clock / frame_hz;  // AY clock cycles in a frame

// ---- Registers -------------------------------------------------------------

inline constexpr int ay_channels = 3;
inline constexpr int ay_registers = 14;  // R0..R13
inline constexpr int r_noise_period = 6;
inline constexpr int r_mixer = 7;         // bits 0..2 tone off, 3..5 noise off (A, B, C)
inline constexpr int r_volume = 8;        // R8..R10: level 0..15, bit 4 the envelope's level instead
inline constexpr int r_envelope_low = 11, r_envelope_high = 12;
inline constexpr int r_envelope_shape = 13;  // every write restarts the envelope
inline constexpr std::uint8_t volume_from_envelope = 0x10;

// One frame of the registers, R0..R13 after the player's write, and whether
// R13 was written (the envelope restarted at the frame's start).
struct AyFrame {
  std::uint8_t r[ay_registers] = {};
  bool r13_written = false;
};

// ---- Levels ----------------------------------------------------------------

// Relative output amplitude of level 0..15 (level 15 = 1, level 0 silence):
// a Spectrum 128's AY-3-8912 measured on its channel C.
inline constexpr double ay_level_amplitude[16] = {0,      0.0105, 0.0154, 0.0216, 0.0314, 0.0461, 0.0635, 0.1061,
                                                  0.1319, 0.2163, 0.2973, 0.3908, 0.5129, 0.6371, 0.8186, 1};
// The mean of the 16 levels: where a shape swings around once the output's
// coupling capacitor has taken the constant part away.
inline constexpr double ay_level_mean = [] {
  double sum = 0;
  for (const double level : ay_level_amplitude) sum += level;
  return sum / 16;
}();

// ---- Tone and noise --------------------------------------------------------

// A tone's square wave runs at clock / (16 · period); the noise register
// shifts clock / (16 · period) times a second. Period 0 plays as 1.
inline constexpr double generator_cycles = 16;
inline constexpr int tone_period_of(int period) { return period == 0 ? 1 : period; }
// The period a sum of periods plays in the tone register's 12 bits.
inline constexpr int register_period(int period) { return tone_period_of(period & 0x0FFF); }
// The tone's frequency, or the noise register's shift rate, for a period.
inline constexpr double generator_hz(int period) { return ay_clock / (generator_cycles * tone_period_of(period)); }

// The 17-bit noise shift register: output bit 0; new bit 16 = bit 0 XOR bit 3.
struct NoiseRegister {
  std::uint32_t bits = 1;
};
inline constexpr std::uint32_t noise_length = 131071;  // the bits repeat after 2^17 − 1 shifts

// Shifts the register once; returns the bit it held (the output until then).
inline int next_noise_bit(NoiseRegister& noise) {
  const int bit = static_cast<int>(noise.bits & 1);
  const std::uint32_t fed = (noise.bits ^ noise.bits >> 3) & 1;
  noise.bits = noise.bits >> 1 | fed << 16;
  return bit;
}

// ---- The envelope ----------------------------------------------------------

// A ramp is 16 steps through the DAC's levels, a step 16 · EP clock cycles.
inline constexpr int envelope_ramp_steps = 16;
inline constexpr double envelope_step_cycles = 16;  // per unit of the envelope period
inline constexpr double ramp_cycles_per_period = envelope_ramp_steps * envelope_step_cycles;

// What one part of a shape does: a ramp of 16 steps, or a level held for good.
enum class EnvelopeSegment : std::uint8_t { fall, rise, hold_low, hold_high };

// Each shape (R13, bits Continue 8, Attack 4, Alternate 2, Hold 1) as two
// segments: the first ramp, then what follows it. A ramp that ends passes to
// the other segment, so two ramps alternate and a held level stays.
inline constexpr EnvelopeSegment envelope_segments[16][2] = {
    {EnvelopeSegment::fall, EnvelopeSegment::hold_low},   // 0..3: fall, then 0
    {EnvelopeSegment::fall, EnvelopeSegment::hold_low},
    {EnvelopeSegment::fall, EnvelopeSegment::hold_low},
    {EnvelopeSegment::fall, EnvelopeSegment::hold_low},
    {EnvelopeSegment::rise, EnvelopeSegment::hold_low},   // 4..7: rise, then 0
    {EnvelopeSegment::rise, EnvelopeSegment::hold_low},
    {EnvelopeSegment::rise, EnvelopeSegment::hold_low},
    {EnvelopeSegment::rise, EnvelopeSegment::hold_low},
    {EnvelopeSegment::fall, EnvelopeSegment::fall},       // 8: sawtooth down
    {EnvelopeSegment::fall, EnvelopeSegment::hold_low},   // 9: fall, then 0
    {EnvelopeSegment::fall, EnvelopeSegment::rise},       // 10: triangle, falling first
    {EnvelopeSegment::fall, EnvelopeSegment::hold_high},  // 11: fall, then 15
    {EnvelopeSegment::rise, EnvelopeSegment::rise},       // 12: sawtooth up
    {EnvelopeSegment::rise, EnvelopeSegment::hold_high},  // 13: rise, then 15
    {EnvelopeSegment::rise, EnvelopeSegment::fall},       // 14: triangle, rising first
    {EnvelopeSegment::rise, EnvelopeSegment::hold_low},   // 15: rise, then 0
};

inline constexpr bool is_ramp(EnvelopeSegment s) { return s == EnvelopeSegment::fall || s == EnvelopeSegment::rise; }

// The shape goes on ramping after its first ramp: 8, 10, 12, 14.
inline constexpr bool shape_repeats(std::uint8_t shape) { return is_ramp(envelope_segments[shape & 15][1]); }
// The shape keeps the channel sounding: it repeats, or holds at 15 (11, 13).
inline constexpr bool shape_sustains(std::uint8_t shape) {
  return shape_repeats(shape) || envelope_segments[shape & 15][1] == EnvelopeSegment::hold_high;
}
// A falling and a rising ramp in turn: 10, 14.
inline constexpr bool shape_is_triangle(std::uint8_t shape) {
  return shape_repeats(shape) && envelope_segments[shape & 15][0] != envelope_segments[shape & 15][1];
}
// Clock cycles of one cycle of the shape per unit of the envelope period:
// a repeating shape sounds at clock / (this · EP). 256 for the one-shots too,
// the length of their one ramp.
inline constexpr double envelope_divider(std::uint8_t shape) {
  return shape_is_triangle(shape) ? 2 * ramp_cycles_per_period : ramp_cycles_per_period;
}

// The level 0..15 a shape gives `steps` steps after its restart.
inline constexpr int envelope_level(std::uint8_t shape, std::uint32_t steps) {
  const EnvelopeSegment* segments = envelope_segments[shape & 15];
  const EnvelopeSegment now =
      steps < envelope_ramp_steps || is_ramp(segments[1]) ? segments[steps / envelope_ramp_steps % 2] : segments[1];
  const int step = static_cast<int>(steps % envelope_ramp_steps);
  switch (now) {
    case EnvelopeSegment::fall: return 15 - step;
    case EnvelopeSegment::rise: return step;
    case EnvelopeSegment::hold_high: return 15;
    default: return 0;
  }
}

// ---- What is heard ---------------------------------------------------------

inline constexpr double highest_heard_hz = 20000;
inline constexpr int lowest_heard_period = 6;  // a tone of period 5 is 22 kHz, above hearing
// A repeating envelope heard alone (tone and noise off) is a sound from 20 Hz
// on, the lowest pitch the ear hears. Slower, its ramps (over 50 ms, more than
// two of the player's frames each) are heard as separate steps of a level
// that moves, as a level the player changes from frame to frame is: a click
// at most, no sound of its own.
inline constexpr double lowest_heard_hz = 20;

}  // namespace kestro::chip
