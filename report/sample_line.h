// The text pieces of one PT3 sample line, from its four bytes: B0, B1 and
// the little-endian word W. The report writes them with
// "%02d %c %s %+05d %02d %s %s %X\r\n".
#pragma once

#include <cstdint>

namespace kestro {

struct SampleLineText {
  char flag_group[4];    // "0"/"+"/"-" from B0 bits 7 and 6, then "+"/"0" from B1 bits 6 and 5
  int negated_word;      // −W as a signed 16-bit number: 0 → +0000, 32768 → -32768 (one character more)
  int five_bit_field;    // B0 bits 1..5
  char letter_group[4];  // T, N, E, each "-" when its bit (B1 bit 4, B1 bit 7, B0 bit 0) is set
  char volume_bar[16];   // V "#" then 15 − V "."
  unsigned volume;       // V = B1 AND 15
};

SampleLineText sample_line_text(std::uint8_t b0, std::uint8_t b1, std::uint16_t w);

}  // namespace kestro
