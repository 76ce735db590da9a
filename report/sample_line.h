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

inline SampleLineText sample_line_text(std::uint8_t b0, std::uint8_t b1, std::uint16_t w) {
  SampleLineText text{};
  text.flag_group[0] = (b0 & 0x80) == 0 ? '0' : (b0 & 0x40) != 0 ? '+' : '-';
  text.flag_group[1] = (b1 & 0x40) != 0 ? '+' : '0';
  text.flag_group[2] = (b1 & 0x20) != 0 ? '+' : '0';
  text.flag_group[3] = '\0';

  text.negated_word = static_cast<std::int16_t>(static_cast<std::uint16_t>(0x10000 - w));
  text.five_bit_field = b0 >> 1 & 31;

  text.letter_group[0] = (b1 & 0x10) == 0 ? 'T' : '-';
  text.letter_group[1] = (b1 & 0x80) == 0 ? 'N' : '-';
  text.letter_group[2] = (b0 & 0x01) == 0 ? 'E' : '-';
  text.letter_group[3] = '\0';

  text.volume = b1 & 15u;
  for (unsigned k = 0; k < 15; ++k) text.volume_bar[k] = k < text.volume ? '#' : '.';
  text.volume_bar[15] = '\0';
  return text;
}

}  // namespace kestro
