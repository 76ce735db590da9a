// The pattern decoder against hand-made channel streams: row counts, the
// cells each byte sets, and the streams it refuses.
#include "pt3/pattern_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::capture_run;
using testing::repeat_hex;

constexpr char bad_module[] = "\nIncorrect pt3-file!\n\n";

// One field of one cell, or of the row when `cell` is null.
struct Expect {
  int row;
  // A pointer to member, so that one table can name different fields of a cell.
  std::uint8_t ChannelCell::*cell;
  unsigned value;
};
// 0 is no note, 1 to 96 are notes and 255 is a release. Stream byte 0x50 gives 1, 0x60 gives 17
// (0x11) and 0xAF gives 96.
constexpr std::uint8_t ChannelCell::*note = &ChannelCell::note;
constexpr std::uint8_t ChannelCell::*sample = &ChannelCell::sample;
// One less than the nibble in the stream: B5 gives 4. 15 is envelope off, while 0 is both the type
// of nibble 1 and the value of an untouched cell.
constexpr std::uint8_t ChannelCell::*envelope = &ChannelCell::envelope_type;
constexpr std::uint8_t ChannelCell::*ornament = &ChannelCell::ornament;
constexpr std::uint8_t ChannelCell::*volume = &ChannelCell::volume;
// Not the stream's own number: special 1 becomes 1 or 2 and special 8 becomes 9 or 10, by the sign
// of the step; 2, 3, 4, 5 and 9 become 3, 4, 5, 6 and 11.
constexpr std::uint8_t ChannelCell::*effect = &ChannelCell::effect_command;
constexpr std::uint8_t ChannelCell::*delay = &ChannelCell::effect_delay;
// The effect's parameter is kept as two nibbles: tempo 2A is stored as high 2 and low 10.
constexpr std::uint8_t ChannelCell::*high = &ChannelCell::effect_param_high;
constexpr std::uint8_t ChannelCell::*low = &ChannelCell::effect_param_low;
constexpr std::uint8_t ChannelCell::*period = nullptr;  // the row's envelope period

struct Decoded {
  bool failed = false;
  std::string console;
  // Stays 0 when the stream is refused, because the run ends before the assignment.
  int count = 0;
};

// Decodes `stream` as channel `channel` of pattern 0, the other two channels
// holding one empty row, into a cleared grid.
struct DecoderFixture {
  // Image and grid outlive decode(), so value() reads the cells of the latest decode until the
  // next call replaces them.
  std::unique_ptr<ModuleImage> image = std::make_unique<ModuleImage>();
  std::unique_ptr<RowGrid> grid = std::make_unique<RowGrid>();

  Decoded decode(const std::string& stream, int channel = 0) {
    std::string streams[3] = {"D0 00", "D0 00", "D0 00"};
    streams[channel] = stream;
    const Bytes module = testing::single_pattern_module(streams[0], streams[1], streams[2]);
    // Loaded outside the capture, so `failed` speaks of the decoding alone.
    load_module_from_memory(module.data(), module.size(), *image);
    // Decoding leaves untouched cells as they are; without this, cells of the previous stream
    // would show up as results of this one.
    clear_grid(*grid);
    Decoded decoded;
    const auto run = capture_run([&] {
      // Decodes the one channel. The streams of the other two are in the module but are not run
      // here.
      decoded.count = decode_pattern(*image, *grid, pattern_stream_offset(*image, 0, static_cast<std::uint8_t>(channel)),
                                     static_cast<std::uint8_t>(channel));
    });
    decoded.failed = run.ended;
    decoded.console = run.console;
    if (run.ended) {
      EXPECT_EQ(run.exit_code, 1);
    }
    return decoded;
  }

  unsigned value(int row, int channel, std::uint8_t ChannelCell::*field) const {
    // The envelope period belongs to the row, so `channel` has no effect when `field` is null.
    const GridRow& grid_row = grid->rows[row];
    return field == nullptr ? grid_row.envelope_period : grid_row.cells[channel].*field;
  }
};

struct StreamCase {
  const char* name;
  std::string stream;
  // The row reached when the stream ends, including the last skip: B1 02 51 52 puts notes on rows
  // 0 and 2 and gives 2 + 2 = 4.
  int count;  // -1: the stream is refused
  std::vector<Expect> expect;
};

// B1 sets how many rows each row end moves on; without it the step is 1. Rows are counted modulo
// 256: from row 62 a skip of C8 (200) leads to 262 - 256 = 6, and another to 206. A stream that
// ends with a count of 0 is refused, whether it has no rows or skips by 0. Two hundred single
// steps pass and 201 are refused, yet the count of 206 reached by skipping is accepted here.
TEST(PatternDecoder, ByteSequences) {
  // An effect's parameters come after the byte that ends its row, a step with its low byte first.
  // Slides keep the low byte of the step's magnitude: 02 60 07 AA BB CC FE has delay 7, passes
  // over AA BB and reads FECC, which is -0x134, so 3 and 4 are stored. An envelope period instead
  // has its high byte first. Envelope type and ornament are remembered along the stream, and a
  // byte that sets one writes both into the cell; sample and period are not repeated.
  const StreamCase cases[] = {
      {"notes_release_and_empty_row", "B1 01 50 AF C0 D0 00", 4,
       {{0, note, 1}, {1, note, 96}, {2, note, 255}, {3, note, 0}}},
      {"skip_two", "B1 02 51 52 00", 4, {{0, note, 2}, {1, note, 0}, {2, note, 3}, {3, note, 0}}},
      {"skip_one_from_the_start", "60 61 00", 2, {{0, note, 0x11}, {1, note, 0x12}}},
      {"no_rows", "00", -1, {}},
      {"skip_zero_stays_on_row_0", "B1 00 60 61 00", -1, {}},
      {"200_rows", "B1 01 " + repeat_hex("D0", 200) + " 00", 200, {}},
      {"201_rows", "B1 01 " + repeat_hex("D0", 201) + " 00", -1, {}},
      {"last_skip_past_64", "B1 3E 60 B1 03 61 00", 65, {{0, note, 0x11}, {62, note, 0x12}, {64, note, 0}}},
      {"skip_wraps_modulo_256", "B1 3E 60 B1 C8 61 62 00", 206,
       {{0, note, 0x11}, {62, note, 0x12}, {6, note, 0x13}}},
      {"special_parameters_follow_row_end", "B1 01 01 00 11 22 33 60 00", 2,
       {{0, note, 0}, {0, effect, 1}, {0, delay, 0x11}, {0, high, 2}, {0, low, 2}, {1, note, 0x11}, {1, effect, 0}}},
      {"later_special_replaces_earlier", "B1 01 01 03 60 44 00", 1,
       {{0, note, 0x11}, {0, effect, 4}, {0, high, 4}, {0, low, 4}, {0, delay, 0}}},
      {"specials_6_and_7_read_nothing", "B1 01 06 60 07 61 00", 2, {{0, effect, 0}, {1, effect, 0}, {1, note, 0x12}}},
      {"portamento_passes_two_bytes", "B1 01 02 60 07 AA BB CC FE 00", 1,
       {{0, effect, 3}, {0, delay, 7}, {0, high, 3}, {0, low, 4}}},
      {"negative_slide", "B1 01 01 60 09 FF FF 00", 1, {{0, effect, 2}, {0, delay, 9}, {0, high, 0}, {0, low, 1}}},
      {"slide_drops_bit_8", "B1 01 01 60 09 23 01 00", 1, {{0, effect, 1}, {0, high, 2}, {0, low, 3}}},
      {"slide_step_zero", "01 60 01 00 00 00", 1, {{0, effect, 1}, {0, high, 0}, {0, low, 0}}},
      {"envelope_slide_minus_32768", "B1 01 08 60 09 00 80 00", 1, {{0, effect, 10}, {0, high, 0}, {0, low, 0}}},
      {"envelope_slide_positive", "08 60 02 21 00 00", 1, {{0, effect, 9}, {0, delay, 2}, {0, high, 2}, {0, low, 1}}},
      {"vibrato_low_nibbles", "05 60 A3 F4 00", 1, {{0, effect, 6}, {0, high, 3}, {0, low, 4}}},
      {"tempo", "09 60 2A 00", 1, {{0, effect, 11}, {0, high, 2}, {0, low, 10}}},
      {"ornament_offset", "04 60 5C 00", 1, {{0, effect, 5}, {0, high, 5}, {0, low, 12}}},
      {"envelope_high_byte_first", "B1 01 11 12 34 08 60 00", 1,
       {{0, envelope, 0}, {0, period, 0x1234}, {0, sample, 4}, {0, note, 0x11}}},
      {"envelope_type_from_low_nibble", "12 00 01 00 D0 1F 00 01 00 D0 00", 2, {{0, envelope, 1}, {1, envelope, 14}}},
      {"envelope_and_ornament_copies", "B1 01 B5 00 10 45 60 F3 0A D0 B0 D0 00", 3,
       {{0, envelope, 4}, {0, period, 0x0010}, {0, ornament, 5}, {0, note, 0x11},
        {1, envelope, 15}, {1, ornament, 3}, {1, sample, 5},
        {2, envelope, 15}, {2, ornament, 3}, {2, sample, 0}}},
      // 0x40..0x4F on later rows restate the envelope type last set, here by
      // B5 on row 0 and F2 on row 3; row 2's D0 sets nothing.
      {"ornament_byte_restates_envelope_type", "B1 01 B5 00 10 D0 43 D0 D0 F2 02 D0 4C D0 00", 5,
       {{1, envelope, 4}, {1, ornament, 3}, {1, period, 0}, {2, envelope, 0}, {2, ornament, 0},
        {3, envelope, 15}, {3, ornament, 2}, {4, envelope, 15}, {4, ornament, 12}}},
      {"envelope_off_with_sample_byte", "10 0B 60 00", 1, {{0, envelope, 15}, {0, sample, 5}}},
      {"state_starts_at_0_and_carries_over", "45 D0 B2 00 01 D0 00", 2,
       {{0, envelope, 0}, {0, ornament, 5}, {1, envelope, 1}, {1, ornament, 5}, {1, period, 1}}},
      {"sample_and_volume", "D1 C1 60 EF CF 61 00", 2, {{0, sample, 1}, {0, volume, 1}, {1, sample, 31}, {1, volume, 15}}},
      {"bytes_0A_to_0F_end_a_row", "60 0A 0F 61 00", 4, {{0, note, 0x11}, {1, note, 0}, {2, note, 0}, {3, note, 0x12}}},
      {"later_setting_wins", "D1 D2 60 00", 1, {{0, sample, 2}}},
  };
  // Shared by all the cases, refused ones included; each decode clears the grid before it starts.
  DecoderFixture fixture;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = fixture.decode(c.stream);
    if (c.count < 0) {
      EXPECT_TRUE(decoded.failed);
      EXPECT_EQ(decoded.console, bad_module);
      // A refused stream may have filled some rows already, so its cells are not compared.
      continue;
    }
    ASSERT_FALSE(decoded.failed) << decoded.console;
    EXPECT_EQ(decoded.count, c.count);
    for (const Expect& e : c.expect) {
      // Cells are read from channel 0, decode()'s default.
      EXPECT_EQ(fixture.value(e.row, 0, e.cell), e.value) << "row " << e.row;
    }
  }
}

// Channels 0 and 1 can only be nonzero here if decoding channel 2 wrote into the wrong cells,
// since the grid was cleared and nothing else ran.
TEST(PatternDecoder, WritesOnlyItsOwnChannel) {
  DecoderFixture fixture;
  ASSERT_FALSE(fixture.decode("D5 C7 60 00", 2).failed);
  EXPECT_EQ(fixture.value(0, 2, note), 0x11u);
  for (int channel : {0, 1}) {
    EXPECT_EQ(fixture.value(0, channel, note), 0u);
    EXPECT_EQ(fixture.value(0, channel, sample), 0u);
    EXPECT_EQ(fixture.value(0, channel, volume), 0u);
  }
}

// The noise value holds from its row on, past the end of the stream. The skips put 23 on row 5 and
// 27 on row 20, so rows 5 to 19 have noise 3 and all from 20 to the end of the grid have 7, though
// the count is just 21.
TEST(PatternDecoder, NoiseOfChannelBHoldsToTheLastGridRow) {
  DecoderFixture fixture;
  ASSERT_FALSE(fixture.decode("B1 05 D0 B1 0F 23 D0 B1 01 27 D0 00", 1).failed);
  for (int r : {0, 4}) EXPECT_EQ(fixture.grid->rows[r].noise, 0) << r;
  for (int r : {5, 19}) EXPECT_EQ(fixture.grid->rows[r].noise, 3) << r;
  for (int r : {20, 63, 64, grid_rows - 1}) EXPECT_EQ(fixture.grid->rows[r].noise, 7) << r;

  // In channels A and C the same range of bytes must leave the noise alone.
  for (int channel : {0, 2}) {
    ASSERT_FALSE(fixture.decode("B1 01 25 D0 00", channel).failed);
    EXPECT_EQ(fixture.grid->rows[0].noise, 0) << channel;
  }
}

// Type is kept per cell but the period per row. A writes 0x1111 and C then 0x3333 to row 0, so
// both types survive and only C's period does. This rests on decode_pattern_channels taking the
// channels in order.
TEST(PatternDecoder, LaterChannelWinsTheEnvelopePeriod) {
  const Bytes module = testing::single_pattern_module("B2 11 11 60 00", "D0 00", "B3 33 33 60 00");
  auto image = std::make_unique<ModuleImage>();
  auto grid = std::make_unique<RowGrid>();
  load_module_from_memory(module.data(), module.size(), *image);
  EXPECT_EQ(decode_pattern_channels(*image, *grid, 0), 1);
  EXPECT_EQ(grid->rows[0].envelope_period, 0x3333);
  EXPECT_EQ(grid->rows[0].cells[0].envelope_type, 1);
  EXPECT_EQ(grid->rows[0].cells[2].envelope_type, 2);
}

TEST(PatternDecoder, RowCountIsChannelCs) {
  // The three lengths differ, 3, 2 and 5 rows, so a count taken from A or B would show.
  const Bytes module = testing::single_pattern_module("D0 D0 D0 00", "D0 D0 00", "D0 D0 D0 D0 D0 00");
  auto image = std::make_unique<ModuleImage>();
  auto grid = std::make_unique<RowGrid>();
  load_module_from_memory(module.data(), module.size(), *image);
  EXPECT_EQ(decode_pattern_channels(*image, *grid, 0), 5);
}

// The bound is the module's own length, not the largest size allowed: 0x3000 is below 16384 but
// past the end of this small file, and 216 is the first offset outside a 216-byte one. In the last
// case the delay 01 is present and the two step bytes after it are missing.
TEST(PatternDecoder, ReadsPastTheModuleAreRefused) {
  auto image = std::make_unique<ModuleImage>();
  auto grid = std::make_unique<RowGrid>();
  struct Case {
    const char* name;
    Bytes module;
  } const cases[] = {
      {"offset_past_the_end", testing::Pt3Builder().positions({0}).pattern_offsets(0, 0x3000, 0x3000, 0x3000).build()},
      {"offset_at_the_length", testing::Pt3Builder().positions({0}).pattern_offsets(0, 216, 216, 216).length(216).build()},
      // The last stream has no end marker and nothing follows it in the file.
      {"stream_runs_off_the_end", testing::single_pattern_module("D0 00", "D0 00", repeat_hex("D0", 12))},
      {"parameters_run_off_the_end", testing::single_pattern_module("D0 00", "D0 00", repeat_hex("D0", 12) + " 01 60 01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These modules load without complaint; the bad offset or stream is met only when the pattern
    // is decoded.
    load_module_from_memory(c.module.data(), c.module.size(), *image);
    const auto run = capture_run([&] { decode_pattern_channels(*image, *grid, 0); });
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.console, bad_module);
  }
}

TEST(RowGrid, ClearGridEmptiesEveryRow) {
  auto grid = std::make_unique<RowGrid>();
  for (GridRow& row : grid->rows) {
    row.envelope_period = 0xFFFF;
    row.noise = 31;
    // Every field gets its own nonzero value, so one that clear_grid missed would remain visible.
    for (ChannelCell& cell : row.cells) cell = ChannelCell{1, 2, 3, 4, 5, 6, 7, 8, 9};
  }
  clear_grid(*grid);
  for (const GridRow& row : grid->rows) {
    EXPECT_EQ(row.envelope_period, 0);
    EXPECT_EQ(row.noise, 0);
    for (const ChannelCell& cell : row.cells) {
      // The OR of the nine fields is 0 only if each of them is 0. A field added to ChannelCell has
      // to be added here and in the fill above to be covered.
      EXPECT_EQ(cell.note | cell.sample | cell.envelope_type | cell.ornament | cell.volume | cell.effect_command |
                    cell.effect_delay | cell.effect_param_high | cell.effect_param_low,
                0);
    }
  }
}

}  // namespace
}  // namespace kestro
