// The chip's sound of a module, as the page plays it beside the IT module:
// kestro's PT3 player (chip/pt3_player.h) writes the AY's registers 50
// times a second and the project's AY model (chip/ay_render.h) renders them,
// A left, B centre, C right, from the song's start to where it loops.
//
// The page's worker (through web/kestro_wasm.h) and the native test program
// tests/web/chip_render_native.cpp render through these same functions, so
// the page's samples can be held against the native build's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/ay_chip.h"

namespace kestro::web {

inline constexpr int chip_frame_rate = 50;           // frames a second, as the IT module ticks
inline constexpr int chip_longest_song = 10 * 60 * chip_frame_rate;  // frames rendered at most: ten minutes
inline constexpr int chip_highest_rate = 192000;     // samples a second
inline constexpr int chip_block_frames = 50;         // frames a block holds
inline constexpr int chip_block_samples = chip_block_frames * (chip_highest_rate / chip_frame_rate);

// A block of the render: up to chip_block_frames frames, `frames` of them
// filled, frames × samples a frame samples a side; and each frame's level of
// channels A, B, C (0..1, from the registers: what a level meter shows).
struct ChipBlock {
  int frames;
  float left[chip_block_samples];
  float right[chip_block_samples];
  float levels[chip_block_frames * chip::ay_channels];
};

// What opening a module found.
struct ChipSong {
  int frames;      // the song's frames up to where it loops, at most chip_longest_song
  int loop_frame;  // the frame where the song's loop position starts
};

// Reads `size` bytes as the run reads a module, with its checks: false after
// kestro's message for a module it refuses, printed to the console
// (base/console_text.h). `sample_rate` must be a multiple of 50 up to
// chip_highest_rate, else false without a message.
bool open_chip_song(const std::uint8_t* bytes, std::size_t size, int sample_rate, bool mono, ChipSong& song);

// The next frames of the song opened last; block.frames is 0 at its end
// (and at once after an opening that failed).
void render_chip_block(ChipBlock& block);

}  // namespace kestro::web
