/*
 * Checks the single-line writers for samples, positions and ornaments with raw byte values,
 * without building a module. Each table row is written to its own in-memory file and compared
 * whole, line end included. In the three formats the star marks a line whose index is at or past
 * the loop index.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/text_report.h"
#include "tests/report/capture.h"

namespace kestro {
namespace {

using testing::written_text;

// The word prints negated as a signed 16-bit number: 0xFFFE is -2 and gives +0002, while 0x8000
// has no positive counterpart and stays -32768. Bits 1 to 5 of b0 give the two-digit field, so
// 0x3E gives 31. The low four bits of b1 set both the bar and the last digit: 0x4A gives ten marks
// and A.
TEST(ReportLines, SampleLine) {
  struct Case {
    const char* name;
    int line;
    std::uint8_t loop, b0, b1;
    std::uint16_t w;
    const char* expected;
  } const cases[] = {
      {"example_looped", 1, 0, 0xC2, 0x4A, 0xFFFE, "01 * ++0 +0002 01 TNE ##########..... A\r\n"},
      {"example_before_loop", 0, 1, 0x01, 0x90, 0x0010, "00   000 -0016 00 --- ............... 0\r\n"},
      {"minus_sign_and_w_32768", 2, 0, 0x80, 0x2F, 0x8000, "02 * -0+ -32768 00 TNE ############### F\r\n"},
      {"w_1_field_31", 3, 9, 0x3E, 0x00, 0x0001, "03   000 -0001 31 TNE ............... 0\r\n"},
      {"w_65535_tone_masked_envelope_masked", 4, 4, 0xC1, 0x75, 0xFFFF, "04 * +++ +0001 00 -N- #####.......... 5\r\n"},
      {"w_0_loop_at_255", 100, 255, 0x00, 0x00, 0x0000, "100   000 +0000 00 TNE ............... 0\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_text([&](std::FILE* f) { write_sample_line(f, c.line, c.loop, c.b0, c.b1, c.w); }), c.expected)
        << c.name;
  }
}

// The byte is divided by 3 and the remainder dropped: 6, 7 and 8 all give 2, and 255 gives 85, hex
// 55.
TEST(ReportLines, PositionLine) {
  struct Case {
    const char* name;
    int position;
    std::uint8_t byte, loop;
    const char* expected;
  } const cases[] = {
      {"example", 3, 6, 2, "03 * 02 hex (02 dec)\r\n"},
      {"before_loop", 1, 6, 2, "01   02 hex (02 dec)\r\n"},
      {"remainder_dropped_7", 0, 7, 0, "00 * 02 hex (02 dec)\r\n"},
      {"remainder_dropped_8", 0, 8, 1, "00   02 hex (02 dec)\r\n"},
      {"end_marker", 5, 255, 0, "05 * 55 hex (85 dec)\r\n"},
      {"pattern_84", 6, 254, 0, "06 * 54 hex (84 dec)\r\n"},
      {"three_digits", 255, 30, 255, "255 * 0A hex (10 dec)\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_text([&](std::FILE* f) { write_position_line(f, c.position, c.byte, c.loop); }), c.expected)
        << c.name;
  }
}

// The byte is read as signed, so 0xF4 is 244 - 256 = -12. Two digits are the least width, not a
// limit: 0x80 prints as -128.
TEST(ReportLines, OrnamentStep) {
  struct Case {
    const char* name;
    int step;
    std::uint8_t loop, value;
    const char* expected;
  } const cases[] = {
      {"example", 2, 0, 0xF4, "02 * -12\r\n"},
      {"zero", 0, 1, 0x00, "00   +00\r\n"},
      {"five", 1, 1, 0x05, "01 * +05\r\n"},
      {"most", 3, 0, 0x7F, "03 * +127\r\n"},
      {"least", 4, 0, 0x80, "04 * -128\r\n"},
      {"minus_one", 5, 6, 0xFF, "05   -01\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_text([&](std::FILE* f) { write_ornament_step(f, c.step, c.loop, c.value); }), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kestro
