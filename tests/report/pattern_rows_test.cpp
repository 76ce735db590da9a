/*
 * Checks byte for byte the lines that write_pattern_rows prints from a RowGrid. Each test starts
 * from a cleared grid, sets a few fields, and reads the text back through an in-memory stream. A
 * row left empty takes 64 bytes with its CR LF while its number has two digits, and the size
 * checks and offsets build on that width.
 */
#include "report/pattern_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/console_text.h"
#include "base/failure.h"
#include "tests/report/capture.h"

namespace kestro {
namespace {

using testing::written_text;

constexpr char empty_row_0[] = "00 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n";

std::unique_ptr<RowGrid> cleared_grid() {
  auto grid = std::make_unique<RowGrid>();
  clear_grid(*grid);
  return grid;
}

std::string rows_text(const RowGrid& grid, int row_count) {
  return written_text([&](std::FILE* f) { write_pattern_rows(f, grid, row_count); });
}

// The last line that `row_count` rows give.
std::string last_row(const RowGrid& grid, int row_count) {
  const std::string text = rows_text(grid, row_count);
  // The text ends in CR LF, which starts at size - 2, so searching back from size - 3 finds the
  // break before the last line. A single row has no such break and is returned whole.
  const std::size_t start = text.rfind("\r\n", text.size() - 3);
  return start == std::string::npos ? text : text.substr(start + 2);
}

TEST(PatternRows, ExampleRowAndEmptyRow) {
  auto grid = cleared_grid();
  GridRow& row = grid->rows[5];
  // Leading zeros turn into dots but later ones stay: 0x01A0 prints as .1A0.
  row.envelope_period = 0x01A0;
  row.noise = 0x0C;
  // Note 1 is C-1, so 49, four octaves up, is C-5. The next four values give 3E2F and the last
  // four 12.4, the zero as a dot.
  row.cells[0] = ChannelCell{49, 3, 14, 2, 15, 1, 2, 0, 4};
  row.cells[2].note = note_release;
  EXPECT_EQ(rows_text(*grid, 1), empty_row_0);
  EXPECT_EQ(last_row(*grid, 6), "05 | .1A0 | .C | C-5 3E2F 12.4 | --- .... .... | R-- .... ....\r\n");
  EXPECT_EQ(rows_text(*grid, 6).size(), 6 * 64u);
}

TEST(PatternRows, FieldsKeepTheirWidths) {
  struct Case {
    const char* name;
    GridRow row;
    const char* expected;
  } const cases[] = {
      {"period_ffff_noise_1f", {0xFFFF, 0x1F, {}}, "00 | FFFF | 1F | --- .... .... | --- .... .... | --- .... ....\r\n"},
      {"period_f_noise_5", {0x000F, 0x05, {}}, "00 | ...F | .5 | --- .... .... | --- .... .... | --- .... ....\r\n"},
      {"notes_1_2_12", {0, 0, {{1, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0, 0}, {12, 0, 0, 0, 0, 0, 0, 0, 0}}},
       "00 | .... | .. | C-1 .... .... | C#1 .... .... | B-1 .... ....\r\n"},
      {"notes_13_96_samples_9_10",
       {0, 0, {{13, 9, 0, 0, 0, 0, 0, 0, 0}, {96, 10, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}},
       "00 | .... | .. | C-2 9... .... | B-8 A... .... | --- .... ....\r\n"},
      {"sample_31_envelope_off_volume_1",
       {0, 0, {{0, 31, 15, 0, 1, 0, 0, 0, 0}, {}, {}}},
       "00 | .... | .. | --- VF.1 .... | --- .... .... | --- .... ....\r\n"},
      {"effect_tempo_nibbles", {0, 0, {{}, {}, {0, 0, 0, 0, 0, 11, 0, 15, 1}}},
       "00 | .... | .. | --- .... .... | --- .... .... | --- .... B.F1\r\n"},
      // A byte of 16 or more takes two digits: the line grows by one.
      {"effect_delay_16", {0, 0, {{0, 0, 0, 0, 0, 1, 16, 0, 0}, {}, {}}},
       "00 | .... | .. | --- .... 110.. | --- .... .... | --- .... ....\r\n"},
  };
  for (const Case& c : cases) {
    auto grid = cleared_grid();
    grid->rows[0] = c.row;
    EXPECT_EQ(rows_text(*grid, 1), c.expected) << c.name;
  }
}

TEST(PatternRows, RowNumbersFrom100TakeThreeDigits) {
  auto grid = cleared_grid();
  grid->rows[199].cells[1].note = 50;  // C#5
  const std::string text = rows_text(*grid, 200);
  EXPECT_EQ(text.size(), 100 * 64u + 100 * 65u);
  // The 99 rows before row 99 take 64 bytes each, so it starts at 99 * 64; the slice holds it and
  // the 65-byte row 100.
  EXPECT_EQ(text.substr(99 * 64, 64 + 65),
            "99 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n"
            "100 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n");
  EXPECT_EQ(last_row(*grid, 200), "199 | .... | .. | --- .... .... | C#5 .... .... | --- .... ....\r\n");
}

TEST(PatternRows, CountPastTheGridIsRefused) {
  auto grid = cleared_grid();
  std::FILE* console = std::fopen("/dev/null", "w");
  set_console(console);
  std::string written;
  EXPECT_THROW(written = rows_text(*grid, grid_rows + 1), RunEnded);
  // Detached before the stream is closed, so the console isn't left on a closed file. EXPECT_THROW
  // doesn't leave the test when it fails, so this cleanup still runs.
  set_console(nullptr);
  std::fclose(console);
}

}  // namespace
}  // namespace kestro
