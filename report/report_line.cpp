/*
 * Writes numbers digit by digit into a caller's buffer and hands finished lines to the file.
 */
#include "report/report_line.h"

#include "base/checked_file.h"
#include "base/failure.h"

namespace kestro {

void fail_line_buffer_capacity() { fail_write(); }

char* put_number(char* at, const NumberField& number) {
  // Digits from the last one back, then zeros up to the width.
  char digits[16];
  int count = 0;
  unsigned rest = number.magnitude;
  do {
    if (number.hex) {
      digits[count++] = hex_digits[rest & 15];
      rest >>= 4;
    } else {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
  } while (rest != 0);
  // The sign takes one place of the width, so -5 at width 5 gets 3 zeros and becomes -0005. A
  // number longer than its width makes this negative, and no zeros are written.
  const int zeros = number.width - (number.signed_field ? 1 : 0) - count;

  if (number.signed_field) *at++ = number.negative ? '-' : '+';
  for (int k = 0; k < zeros; ++k) *at++ = '0';
  while (count > 0) *at++ = digits[--count];
  return at;
}

void write_lines(std::FILE* file, LineBuffer& line) {
  if (line.length != 0) checked_write_block(line.text, static_cast<std::size_t>(line.length), file);
  line.length = 0;
}

}  // namespace kestro
