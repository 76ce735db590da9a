#include "report/pattern_text.h"

#include "driver/failure.h"
#include "report/report_line.h"

namespace kestro {
namespace {

// Twelve names of two characters, C to B: name k is characters 2k and 2k + 1.
constexpr char NoteNames[] = "C-C#D-D#E-F-F#G-G#A-A#B-";

// A number as "%X" right-aligned in `width` characters, "." filling on the
// left; 0 is all dots.
void put_dotted_hex(ReportLine& line, unsigned value, int width) {
  int digits = 0;
  for (unsigned rest = value; rest != 0; rest >>= 4) ++digits;
  for (int k = digits; k < width; ++k) put(line, '.');
  if (value != 0) put(line, hex(value, 1));
}

// 0 as "."; anything else in hex. Values from 16 on take two digits and push
// the rest of the line one character right.
void put_hex_or_dot(ReportLine& line, unsigned value) {
  if (value == 0) {
    put(line, '.');
  } else {
    put(line, hex(value, 1));
  }
}

void put_note(ReportLine& line, std::uint8_t note) {
  if (note == 0) {
    put(line, "--- ");
  } else if (note == note_release) {
    put(line, "R-- ");
  } else {
    const int name = (note - 1) % 12;
    const int octave = (note - 1) / 12;
    // "%c%c%c "
    put(line, NoteNames[2 * name], NoteNames[2 * name + 1], static_cast<char>('1' + octave), ' ');
  }
}

// Samples 1..9 as digits, 10 on as letters (A for 10 up to V for 31); the
// sample bytes of the envelope commands can give more, taken modulo 256.
void put_sample(ReportLine& line, std::uint8_t sample) {
  if (sample == 0) {
    put(line, '.');
  } else {
    put(line, static_cast<char>(static_cast<unsigned char>(sample < 10 ? sample + 48 : sample + 55)));
  }
}

// " | " note sample envelope ornament volume " " command delay high low
void put_cell(ReportLine& line, const ChannelCell& cell) {
  put(line, " | ");
  put_note(line, cell.note);
  put_sample(line, cell.sample);
  put_hex_or_dot(line, cell.envelope_type);
  put_hex_or_dot(line, cell.ornament);
  put_hex_or_dot(line, cell.volume);
  put(line, ' ');
  put_hex_or_dot(line, cell.effect_command);
  put_hex_or_dot(line, cell.effect_delay);
  put_hex_or_dot(line, cell.effect_param_high);
  put_hex_or_dot(line, cell.effect_param_low);
}

}  // namespace

void write_pattern_rows(std::FILE* file, const RowGrid& grid, int row_count) {
  // The IT writer has refused these counts already; the grid has no rows past them.
  if (row_count > grid_rows) fail_bad_module();
  ReportLine line;
  for (int r = 0; r < row_count; ++r) {
    const GridRow& row = grid.rows[r];
    // "%02d | " period " | " noise, then a cell for each of A, B, C
    put(line, decimal(r, 2), " | ");
    put_dotted_hex(line, row.envelope_period, 4);
    put(line, " | ");
    put_dotted_hex(line, row.noise, 2);
    for (const ChannelCell& cell : row.cells) put_cell(line, cell);
    put(line, "\r\n");
    write_line(file, line);
  }
}

}  // namespace kestro
