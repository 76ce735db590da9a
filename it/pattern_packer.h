// Packing of the decoded RowGrid into IT pattern rows, with the effect
// translation and the song-flow commands (set speed, jump, break).
#pragma once

#include <cstdint>

#include "base/volume_table.h"
#include "it/it_module_buffer.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"

namespace kestro {

// IT effect commands the packer writes (the number is the byte, A = 1).
enum ItCommand : std::uint8_t {
  it_set_speed = 1,        // A
  it_jump_to_order = 2,    // B
  it_break_to_row = 3,     // C
  it_pitch_slide_down = 5, // E
  it_pitch_slide_up = 6,   // F
  it_portamento = 7,       // G
  it_tremor = 9,           // I
  it_special = 19,         // S; SCx cuts the note at tick x
};

// With chip sounds (/s), for each row and channel of the pattern: the
// instrument a note there starts (0: none) and the PT3 channel volume it
// starts with, which the note states when its own cell sets none (a note
// with an instrument starts at the sample's volume, PT3 volume 15).
// Also for each row and channel whether a note sounding there falls silent
// on the chip without a note of its own (the cell cuts it), and for each
// channel PT3's on/off switching that runs into the pattern from the one
// before (the grid's parameter byte, 0: none): the first row states it as
// tremor, so that it goes on as on the chip. On/off with an off time of 0
// is no tremor: the chip is silent from the end of the on time to the next
// note, which the cut cells and the ticks of cut_tick (SCx, 0: none) carry.
struct CellSounds {
  const std::uint8_t (*instrument)[channel_count];
  const std::uint8_t (*volume)[channel_count];
  const bool (*cut)[channel_count];
  const std::uint8_t* run_in_on_off;
  const std::uint8_t (*cut_tick)[channel_count];
  // The tremor value a row states in place of its own or the repeated one
  // (0: none), where PT3 restarts its on/off switching and IT's tremor runs on.
  const std::uint8_t (*tremor)[channel_count];
};

// Puts rows 0..written_rows−1 of the grid as packed IT rows.
//   decoded_rows: channel C's row count (1..200);
//   written_rows: decoded_rows raised to at least 32, the pattern's Rows field;
//   plays_last:   this IT pattern is the one the song's last position plays,
//                 so its last decoded row jumps to the loop position.
//   cells:        with chip sounds, the instruments; else nullptr, and the
//                 instrument column holds the PT3 sample number.
// A set-speed value of 0 ends the run with "\nIncorrect pt3-file!\n\n".
void pack_pattern_rows(ItModuleBuffer& out, const ModuleImage& image, const RowGrid& grid, const VolumeTable& volumes,
                       int decoded_rows, int written_rows, bool plays_last, const CellSounds* cells = nullptr);

}  // namespace kestro
