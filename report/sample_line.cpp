/*
 * Turns a sample line's bits into characters and numbers, building each field separately with no
 * state kept between calls.
 */
#include "report/sample_line.h"

namespace kestro {

SampleLineText sample_line_text(std::uint8_t b0, std::uint8_t b1, std::uint16_t w) {
  SampleLineText text{};
  text.flag_group[0] = (b0 & 0x80) == 0 ? '0' : (b0 & 0x40) != 0 ? '+' : '-';
  text.flag_group[1] = (b1 & 0x40) != 0 ? '+' : '0';
  text.flag_group[2] = (b1 & 0x20) != 0 ? '+' : '0';
  text.flag_group[3] = '\0';

  // The cast back to 16 bits wraps the difference: w = 1 gives 0xFFFF, read as -1, and w = 0 gives
  // 0x10000, which becomes 0.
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
