#include "report/report_line.h"

#include "driver/checked_file.h"
#include "driver/failure.h"

namespace kestro {

void fail_report_line_capacity() { fail_write(); }

void put_piece(ReportLine& line, const NumberField& number) {
  // Digits from the last one back, then zeros up to the width.
  char digits[16];
  int count = 0;
  const unsigned base = number.hex ? 16 : 10;
  unsigned rest = number.magnitude;
  do {
    digits[count++] = "0123456789ABCDEF"[rest % base];
    rest /= base;
  } while (rest != 0);
  const int zeros = number.width - (number.signed_field ? 1 : 0) - count;

  if (number.signed_field) put_piece(line, number.negative ? '-' : '+');
  for (int k = 0; k < zeros; ++k) put_piece(line, '0');
  while (count > 0) put_piece(line, digits[--count]);
}

void write_line(std::FILE* file, ReportLine& line) {
  if (line.length != 0) checked_write_block(line.text, static_cast<std::size_t>(line.length), file);
  line.length = 0;
}

}  // namespace kestro
