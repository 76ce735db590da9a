// The RowGrid: one decoded PT3 pattern, row by row. In every field 0 means
// that nothing was set there on this row.
#pragma once

#include <cstdint>

namespace kestro {

// IT patterns hold up to 200 rows, and so does the grid; PT3 patterns of
// more than 64 rows play in real players and convert whole.
inline constexpr int grid_rows = 200;
inline constexpr int channel_count = 3;  // A, B, C

// Grid effect codes, from the PT3 special commands 1..9. Codes 7 and 8 never occur.
enum GridEffect : std::uint8_t {
  no_effect = 0,
  tone_slide_positive = 1,       // special 1, step >= 0
  tone_slide_negative = 2,       // special 1, step < 0
  tone_portamento = 3,           // special 2
  sample_offset = 4,             // special 3
  ornament_offset = 5,           // special 4
  vibrato = 6,                   // special 5
  envelope_slide_positive = 9,   // special 8, step >= 0
  envelope_slide_negative = 10,  // special 8, step < 0
  tempo = 11,                    // special 9
};

inline constexpr std::uint8_t note_release = 255;   // stream byte 0xC0: sound off
inline constexpr std::uint8_t envelope_off = 15;

struct ChannelCell {
  std::uint8_t note;               // 1..96 (C of the lowest octave = 1), 255 release
  std::uint8_t sample;             // 1..31, or 0..127 from a sample byte of its own
  std::uint8_t envelope_type;      // 1..14, 15 off; 0x11 stores 0
  std::uint8_t ornament;           // 0..15
  std::uint8_t volume;             // 1..15
  std::uint8_t effect_command;     // GridEffect
  std::uint8_t effect_delay;       // effects 1, 2, 3, 9 and 10
  std::uint8_t effect_param_high;  // 0..15
  std::uint8_t effect_param_low;   // 0..15
};

struct GridRow {
  std::uint16_t envelope_period;  // set by any channel's envelope command on this row only
  std::uint8_t noise;             // channel B's noise, in force from its row on
  ChannelCell cells[channel_count];
};

struct RowGrid {
  GridRow rows[grid_rows];
};

void clear_grid(RowGrid& grid);

// The cell's parameter byte: high nibble × 16 + low nibble.
inline std::uint8_t effect_parameter(const ChannelCell& cell) {
  return static_cast<std::uint8_t>(cell.effect_param_high << 4 | cell.effect_param_low);
}

}  // namespace kestro
