#include "report/pattern_text.h"

#include "driver/checked_file.h"
#include "driver/failure.h"

namespace kestro {
namespace {

// Twelve names of two characters, C to B: name k is characters 2k and 2k + 1.
constexpr char NoteNames[] = "C-C#D-D#E-F-F#G-G#A-A#B-";

// A number as "%X" right-aligned in `width` characters, "." filling on the
// left; 0 is all dots.
void write_dotted_hex(std::FILE* file, unsigned value, int width) {
  if (value == 0) {
    checked_printf(file, "%.*s", width, "....");
    return;
  }
  int digits = 0;
  for (unsigned rest = value; rest != 0; rest >>= 4) ++digits;
  checked_printf(file, "%.*s%hX", width > digits ? width - digits : 0, "....", static_cast<unsigned short>(value));
}

// 0 as "."; anything else in hex. Values from 16 on take two digits and push
// the rest of the line one character right.
void write_hex_or_dot(std::FILE* file, unsigned value) {
  if (value == 0) {
    checked_printf(file, ".");
  } else {
    checked_printf(file, "%X", value);
  }
}

void write_note(std::FILE* file, std::uint8_t note) {
  if (note == 0) {
    checked_printf(file, "--- ");
  } else if (note == note_release) {
    checked_printf(file, "R-- ");
  } else {
    const int name = (note - 1) % 12;
    const int octave = (note - 1) / 12;
    checked_printf(file, "%c%c%c ", NoteNames[2 * name], NoteNames[2 * name + 1], '1' + octave);
  }
}

// Samples 1..9 as digits, 10 on as letters (A for 10 up to V for 31); the
// sample bytes of the envelope commands can give more, taken modulo 256.
void write_sample(std::FILE* file, std::uint8_t sample) {
  if (sample == 0) {
    checked_printf(file, ".");
  } else {
    checked_printf(file, "%c", static_cast<unsigned char>(sample < 10 ? sample + 48 : sample + 55));
  }
}

void write_cell(std::FILE* file, const ChannelCell& cell) {
  checked_printf(file, " | ");
  write_note(file, cell.note);
  write_sample(file, cell.sample);
  write_hex_or_dot(file, cell.envelope_type);
  write_hex_or_dot(file, cell.ornament);
  if (cell.volume == 0) {
    checked_printf(file, ". ");
  } else {
    checked_printf(file, "%X ", cell.volume);
  }
  write_hex_or_dot(file, cell.effect_command);
  write_hex_or_dot(file, cell.effect_delay);
  write_hex_or_dot(file, cell.effect_param_high);
  write_hex_or_dot(file, cell.effect_param_low);
}

}  // namespace

void write_pattern_rows(std::FILE* file, const RowGrid& grid, int row_count) {
  // The IT writer has refused these counts already; the grid has no rows past them.
  if (row_count > grid_rows) fail_bad_module();
  for (int r = 0; r < row_count; ++r) {
    const GridRow& row = grid.rows[r];
    checked_printf(file, "%02d | ", r);
    write_dotted_hex(file, row.envelope_period, 4);
    checked_printf(file, " | ");
    write_dotted_hex(file, row.noise, 2);
    for (const ChannelCell& cell : row.cells) write_cell(file, cell);
    checked_printf(file, "\r\n");
  }
}

}  // namespace kestro
