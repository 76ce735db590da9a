#include "report/pattern_text.h"

#include "base/failure.h"
#include "report/report_line.h"

namespace kestro {
namespace {

// Twelve names of two characters, C to B: name k is characters 2k and 2k + 1.
constexpr char NoteNames[] = "C-C#D-D#E-F-F#G-G#A-A#B-";

// The pieces of a row, each a field of the line (see report/report_line.h).
using kestro::put_piece;
using kestro::widest;

// A number as "%X" right-aligned in `width` characters, "." filling on the
// left; 0 is all dots.
struct DottedHex {
  unsigned value;
  int width;
};

int widest(const DottedHex& field) { return field.width > 8 ? field.width : 8; }
char* put_piece(char* at, const DottedHex& field) {
  int digits = 0;
  for (unsigned rest = field.value; rest != 0; rest >>= 4) ++digits;
  for (int k = digits; k < field.width; ++k) *at++ = '.';
  return field.value != 0 ? put_piece(at, hex(field.value, 1)) : at;
}

// 0 as "."; anything else in hex. Values from 16 on take two digits and push
// the rest of the line one character right.
struct HexOrDot {
  std::uint8_t value;
};

int widest(const HexOrDot&) { return 2; }
char* put_piece(char* at, const HexOrDot& field) {
  if (field.value == 0) return put_piece(at, '.');
  if (field.value >= 16) *at++ = hex_digits[field.value >> 4];
  *at++ = hex_digits[field.value & 15];
  return at;
}

// "--- " for no note, "R-- " for the release, else the note's name and octave.
struct NoteText {
  std::uint8_t note;
};

int widest(const NoteText&) { return 4; }
char* put_piece(char* at, const NoteText& field) {
  if (field.note == 0) return put_piece(at, "--- ");
  if (field.note == note_release) return put_piece(at, "R-- ");
  const int name = (field.note - 1) % 12;
  const int octave = (field.note - 1) / 12;
  // "%c%c%c "
  at[0] = NoteNames[2 * name];
  at[1] = NoteNames[2 * name + 1];
  at[2] = static_cast<char>('1' + octave);
  at[3] = ' ';
  return at + 4;
}

// Samples 1..9 as digits, 10 on as letters (A for 10 up to V for 31); the
// sample bytes of the envelope commands can give more, taken modulo 256.
struct SampleText {
  std::uint8_t sample;
};

int widest(const SampleText&) { return 1; }
char* put_piece(char* at, const SampleText& field) {
  const unsigned sample = field.sample;
  if (sample == 0) return put_piece(at, '.');
  return put_piece(at, static_cast<char>(static_cast<unsigned char>(sample < 10 ? sample + 48 : sample + 55)));
}

// " | " note sample envelope ornament volume " " command delay high low
void put_cell(LineBuffer& line, const ChannelCell& cell) {
  put(line, " | ", NoteText{cell.note}, SampleText{cell.sample}, HexOrDot{cell.envelope_type},
      HexOrDot{cell.ornament}, HexOrDot{cell.volume}, ' ', HexOrDot{cell.effect_command},
      HexOrDot{cell.effect_delay}, HexOrDot{cell.effect_param_high}, HexOrDot{cell.effect_param_low});
}

// A row's line: 62 characters, or a few more with row numbers from 100 on
// and values of two hex digits, and its CR LF.
constexpr int longest_row_line = 128;

}  // namespace

// The lines go out a buffer at a time: the grid is all they need, so no
// failure can come between one and the next.
void write_pattern_rows(std::FILE* file, const RowGrid& grid, int row_count) {
  // The IT writer has refused these counts already; the grid has no rows past them.
  if (row_count > grid_rows) fail_bad_module();
  LineBuffer line;
  for (int r = 0; r < row_count; ++r) {
    const GridRow& row = grid.rows[r];
    // "%02d | " period " | " noise, then a cell for each of A, B, C
    put(line, decimal(r, 2), " | ", DottedHex{row.envelope_period, 4}, " | ", DottedHex{row.noise, 2});
    for (const ChannelCell& cell : row.cells) put_cell(line, cell);
    put(line, "\r\n");
    if (room_left(line) < longest_row_line) write_lines(file, line);
  }
  write_lines(file, line);
}

}  // namespace kestro
