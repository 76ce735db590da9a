// Buzzers: the tone under a repeating envelope shape (8, 10, 12, 14). The
// square gates the envelope's levels, so what the chip gives repeats only
// after a whole number of tone and envelope cycles alike, and sounds like
// neither alone. One such period, rendered with the AY model
// (chip/ay_render.h), is a looped sample; the waveform depends on the ratio
// of the tone's cycle to the envelope's only, so notes whose ratio is the
// same share it as transpositions.
#pragma once

#include <cstdint>

#include "chip/ay_render.h"

namespace kestro::chip {

// A note's buzzer: the shape and the tone and envelope periods.
struct BuzzerRatio {
  std::uint8_t shape;
  std::uint16_t tone_period, envelope_period;
};

// The looped sample of a ratio: `envelope_cycles` of the shape against
// `tone_cycles` of the tone, the smallest counts within 1 % of the chip's
// ratio (the envelope's pitch a few cents off where periods have no short
// common multiple; the tone's stays exact), and the sample's length in
// values. It plays at tone frequency × length / tone_cycles.
struct BuzzerLoop {
  std::uint32_t length;
  std::uint32_t tone_cycles, envelope_cycles;
};
// False where no loop short enough comes close to the ratio.
bool buzzer_loop(const BuzzerRatio& ratio, BuzzerLoop& loop);

// Whether two loops play one waveform (as transpositions of each other).
bool same_buzzer(std::uint8_t shape_a, const BuzzerLoop& a, std::uint8_t shape_b, const BuzzerLoop& b);

// Renders the loop in order, a block at a time: start it, then fill.
struct BuzzerRender {
  AyChannelRender channel;
};
void start_buzzer(BuzzerRender& render, const BuzzerRatio& ratio, const BuzzerLoop& loop);
void fill_buzzer(BuzzerRender& render, std::uint32_t count, std::int8_t* out);

}  // namespace kestro::chip
