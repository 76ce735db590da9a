// Lines of the report, built in a line buffer by small fixed-width writers
// and written to the file whole. The writers stand for the printf
// conversions of the report's format strings, so a line of code reads like
// its format:
//
//   // "%02d %c %02X hex (%02d dec)\r\n"
//   put(line, decimal(p, 2), ' ', mark, ' ', hex(n, 2), " hex (", decimal(n, 2), " dec)\r\n");
//
//   decimal(v, w)         "%0wd" ("%d" and "%u" for w = 1); v is never negative here
//   hex(v, w)             "%0wX" ("%X" and "%hX" for w = 1), upper-case digits
//   signed_decimal(v, w)  "%+0wd": "+" or "-", then digits zero-filled so that both take w
//   a character           "%c"
//   a string              "%s", and the format's own characters
//
// Each kind of piece has two functions: widest(piece), the most characters
// it can take, and put_piece(at, piece), which writes them from `at` on and
// returns where it stopped. put() makes sure the widest of its pieces fit
// before it writes any.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestro {

// Room for a stdio buffer's worth of lines: the pattern rows fill it before
// it is written. Every other text goes out as soon as its lines are whole;
// the longest, the report's opening from "Music: " to the blank line after
// the tempo, is under 200 characters.
inline constexpr int line_buffer_capacity = 4096;

struct LineBuffer {
  int length = 0;
  char text[line_buffer_capacity];
};

inline int room_left(const LineBuffer& line) { return line_buffer_capacity - line.length; }

inline int widest(const char* text) { return static_cast<int>(std::strlen(text)); }
inline char* put_piece(char* at, const char* text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(at, text, size);
  return at + size;
}

inline int widest(char) { return 1; }
inline char* put_piece(char* at, char c) {
  *at = c;
  return at + 1;
}

// A number and how it is written.
struct NumberField {
  unsigned magnitude;
  int width;  // digits at least (with the sign, for a signed field)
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

inline constexpr char hex_digits[] = "0123456789ABCDEF";

inline int widest(const NumberField& number) { return number.width > 11 ? number.width : 11; }  // sign, 10 digits
char* put_number(char* at, const NumberField& number);
inline char* put_piece(char* at, const NumberField& number) {
  // One digit and no sign or zeros before it: most numbers of the pattern rows.
  if (!number.signed_field && number.width <= 1 && number.magnitude < (number.hex ? 16u : 10u)) {
    return put_piece(at, hex_digits[number.magnitude]);
  }
  // "%02d" below 100: the row, position and line numbers.
  if (!number.signed_field && !number.hex && number.width == 2 && number.magnitude < 100) {
    at[0] = static_cast<char>('0' + number.magnitude / 10);
    at[1] = static_cast<char>('0' + number.magnitude % 10);
    return at + 2;
  }
  return put_number(at, number);
}

// Bytes as they stand, zero bytes included.
struct RawBytes {
  const std::uint8_t* bytes;
  int size;
};
inline int widest(const RawBytes& raw) { return raw.size; }
inline char* put_piece(char* at, const RawBytes& raw) {
  std::memcpy(at, raw.bytes, static_cast<std::size_t>(raw.size));
  return at + raw.size;
}

// Cannot happen (see line_buffer_capacity); were it to, the run would end
// as a failed write does.
[[noreturn]] void fail_line_buffer_capacity();

// Puts the pieces one after another.
template <typename... Pieces>
void put(LineBuffer& line, const Pieces&... pieces) {
  if ((widest(pieces) + ...) > room_left(line)) fail_line_buffer_capacity();
  char* at = line.text + line.length;
  ((at = put_piece(at, pieces)), ...);
  line.length = static_cast<int>(at - line.text);
}

// Writes the lines held and empties the buffer; a failed write ends the run.
void write_lines(std::FILE* file, LineBuffer& line);

}  // namespace kestro
