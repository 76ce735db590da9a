// A line of the report, built in a buffer by small fixed-width writers and
// written to the file whole. The writers stand for the printf conversions of
// the report's format strings, so a line of code reads like its format:
//
//   // "%02d %c %02X hex (%02d dec)\r\n"
//   put(line, decimal(p, 2), ' ', mark, ' ', hex(n, 2), " hex (", decimal(n, 2), " dec)\r\n");
//
//   decimal(v, w)         "%0wd" ("%d" and "%u" for w = 1); v is never negative here
//   hex(v, w)             "%0wX" ("%X" and "%hX" for w = 1), upper-case digits
//   signed_decimal(v, w)  "%+0wd": "+" or "-", then digits zero-filled so that both take w
//   a character           "%c"
//   a string              "%s", and the format's own characters
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestro {

// The longest text put into one line is the report's opening, from "Music: "
// to the blank line after the tempo: under 200 characters.
inline constexpr int report_line_capacity = 256;

struct ReportLine {
  int length = 0;
  char text[report_line_capacity];
};

// A number and how it is written.
struct NumberField {
  unsigned magnitude;
  int width;      // digits at least (with the sign, for a signed field)
  bool hex;
  bool signed_field;
  bool negative;
};

inline NumberField decimal(int value, int width) {
  return {static_cast<unsigned>(value), width, false, false, false};
}
inline NumberField hex(unsigned value, int width) { return {value, width, true, false, false}; }
inline NumberField signed_decimal(int value, int width) {
  const bool negative = value < 0;
  const unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  return {magnitude, width, false, true, negative};
}

// Cannot happen (see report_line_capacity); were it to, the run would end
// as a failed write does.
[[noreturn]] void fail_report_line_capacity();

inline char* room_for(ReportLine& line, std::size_t size) {
  if (size > static_cast<std::size_t>(report_line_capacity - line.length)) fail_report_line_capacity();
  char* at = line.text + line.length;
  line.length += static_cast<int>(size);
  return at;
}

inline void put_piece(ReportLine& line, const char* text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(room_for(line, size), text, size);
}

inline void put_piece(ReportLine& line, char c) { *room_for(line, 1) = c; }

void put_piece(ReportLine& line, const NumberField& number);

// Puts the pieces one after another.
template <typename... Pieces>
void put(ReportLine& line, const Pieces&... pieces) {
  (put_piece(line, pieces), ...);
}

// Bytes as they stand, zero bytes included.
inline void put_bytes(ReportLine& line, const std::uint8_t* bytes, std::size_t size) {
  std::memcpy(room_for(line, size), bytes, size);
}

// Writes the line whole and empties it; a failed write ends the run.
void write_line(std::FILE* file, ReportLine& line);

}  // namespace kestro
