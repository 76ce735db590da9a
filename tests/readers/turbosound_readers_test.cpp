// TurboSound songs converted whole, as libopenmpt and libxmp read them: six
// chip channels (chip 1's A, B, C, then chip 2's), the orders walking both
// chips, and the song as long as on the chips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pt3/module_image.h"
#include "pt3/pattern_decoder.h"
#include "pt3/row_grid.h"
#include "tests/readers/reader_views.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/scratch_dir.h"

namespace kestro::testing {
namespace {

constexpr double openmpt_tolerance = 1e-6;
constexpr double xmp_tolerance = 0.0015;
constexpr int chip2_a = 3;  // 0-based IT channel of chip 2's A
constexpr int flow = 6;     // the speed and flow channel

std::vector<ReaderView> both_readers(const Bytes& it) { return {read_with_openmpt(it), read_with_xmp(it)}; }
// The orders as played: libopenmpt lists the end marker, libxmp does not.
std::vector<int> played_orders(const ReaderView& view) {
  std::vector<int> orders = view.orders;
  if (!orders.empty() && orders.back() == 255) orders.pop_back();
  return orders;
}
double tolerance(const ReaderView& view) { return view.reader == "libxmp" ? xmp_tolerance : openmpt_tolerance; }

// A module whose one pattern starts note `note` on channel A and holds four
// rows; `title` tells it apart.
Bytes note_module(const char* title, int note, std::size_t length = 0) {
  char a[32];
  std::snprintf(a, sizeof a, "B1 01 %02X D0 D0 D0 00", note);
  Pt3Builder builder;
  builder.title(title).pattern(0, a, "B1 04 D0 00", "B1 04 D0 00");
  if (length != 0) builder.length(length);
  return builder.build();
}

// The IT note a grid note becomes.
int it_note(int grid_note) { return grid_note == note_release ? 254 : grid_note == 0 ? -1 : grid_note + 11; }

TEST(TurboSoundSongs, TwoChipsOrOneAsTheFileSays) {
  const Bytes first = note_module("one", 0x60);
  const Bytes second = note_module("two", 0x70);
  Bytes unsigned_second = two_module_file(first, second);
  unsigned_second[first.size()] = 'p';  // "proTracker 3"
  Bytes sizes_off = two_module_file(first, second);
  sizes_off[sizes_off.size() - 6] ^= 1;
  // Version 7, base 4: chip 2 plays pattern 3 where chip 1 plays 0.
  auto shared = [](std::uint8_t base) {
    return Pt3Builder()
        .version('7')
        .turbosound_base(base)
        .pattern(0, "B1 01 60 D0 D0 D0 00", "B1 04 D0 00", "B1 04 D0 00")
        .pattern(3, "B1 01 70 D0 D0 D0 00", "B1 04 D0 00", "B1 04 D0 00")
        .build();
  };
  struct Case {
    const char* name;
    Bytes file;
    int chip2_note;  // on chip 2's A at row 0; −1: the file reads as one chip
  } const cases[] = {
      {"two_modules", two_module_file(first, second), 0x70 - 0x4F},
      {"18_kb_in_all", two_module_file(note_module("one", 0x60, 9000), note_module("two", 0x70, 9307)), 0x70 - 0x4F},
      {"21_kb_in_all", two_module_file(note_module("one", 0x60, 16384), note_module("two", 0x70, 5098)), 0x70 - 0x4F},
      {"shared_module", shared(4), 0x70 - 0x4F},
      {"sizes_do_not_add_up", sizes_off, -1},
      {"second_part_without_signature", unsigned_second, -1},
      {"shared_base_names_a_missing_pattern", shared(90), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryConversion converted = convert_in_memory(c.file);
    ASSERT_FALSE(converted.run.ended) << converted.run.console;
    for (const ReaderView& view : both_readers(converted.it_file)) {
      SCOPED_TRACE(view.reader);
      ASSERT_TRUE(view.loaded) << view.load_error;
      EXPECT_TRUE(view.log.empty()) << view.log.front();
      ASSERT_FALSE(view.cells.empty());
      const ItRow& row = view.cells[0][0];
      EXPECT_EQ(row[0].note, it_note(0x60 - 0x4F));
      EXPECT_EQ(row[chip2_a].note, c.chip2_note < 0 ? -1 : it_note(c.chip2_note));
      EXPECT_NEAR(view.duration_seconds, 4 * 3 / 50.0, tolerance(view));  // four rows at tempo 3
    }
  }
  // A part over 16384 bytes makes the file one module, and too long for one.
  const MemoryConversion oversized = convert_in_memory(two_module_file(note_module("one", 0x60, 16385), second));
  EXPECT_TRUE(oversized.run.ended);
  EXPECT_EQ(oversized.run.console, "\nIncorrect pt3-file!\n\n");
}

// Module 1 loops to position 1, module 2 to 2: the orders run on until both
// chips stand where they stood before, and the jump goes there.
TEST(TurboSoundSongs, DifferingLoopsUnrollUntilBothChipsRepeat) {
  auto module = [](int loop, int base_note) {
    Pt3Builder builder;
    for (int p = 0; p < 3; ++p) {
      char a[32];
      std::snprintf(a, sizeof a, "B1 01 %02X D0 D0 D0 00", base_note + p);
      builder.pattern(p, a, "B1 04 D0 00", "B1 04 D0 00");
    }
    return builder.positions({0, 1, 2}).loop(static_cast<std::uint8_t>(loop)).build();
  };
  const MemoryConversion converted = convert_in_memory(two_module_file(module(1, 0x60), module(2, 0x70)));
  ASSERT_FALSE(converted.run.ended) << converted.run.console;
  // Pairs (0,0) (1,1) (2,2) (1,2); then both chips stand where they stood at
  // order 2, and the jump goes there.
  const int chip1[] = {0, 1, 2, 1}, chip2[] = {0, 1, 2, 2};
  for (const ReaderView& view : both_readers(converted.it_file)) {
    SCOPED_TRACE(view.reader);
    EXPECT_EQ(played_orders(view), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(view.cells.size(), 4u);
    for (int o = 0; o < 4; ++o) {
      EXPECT_EQ(view.cells[o][0][0].note, it_note(0x60 + chip1[o] - 0x4F)) << "order " << o;
      EXPECT_EQ(view.cells[o][0][chip2_a].note, it_note(0x70 + chip2[o] - 0x4F)) << "order " << o;
    }
    const ItCell& jump = view.cells[3][3][0];
    EXPECT_EQ(jump.command, 'B');
    EXPECT_EQ(jump.value, 2);
    EXPECT_NEAR(view.duration_seconds, 4 * 4 * 3 / 50.0, tolerance(view));
  }
}

// Chip 1 swings 3/2, chip 2 2/3: chip 1's second and fourth rows come a
// frame after chip 2's. They share chip 2's IT row with a note delay, and
// every row is given its length in frames.
TEST(TurboSoundSongs, RowsOutOfPhaseGetANoteDelay) {
  auto swinging = [](const char* first, const char* second) {
    std::string a = "B1 01";
    for (int r = 0; r < 4; ++r) a += std::string(" 09 ") + (r % 2 == 0 ? "60 " : "61 ") + (r % 2 == 0 ? first : second);
    return Pt3Builder().tempo(3).pattern(0, a + " 00", "B1 04 D0 00", "B1 04 D0 00").build();
  };
  const MemoryConversion converted = convert_in_memory(two_module_file(swinging("03", "02"), swinging("02", "03")));
  ASSERT_FALSE(converted.run.ended) << converted.run.console;
  for (const ReaderView& view : both_readers(converted.it_file)) {
    SCOPED_TRACE(view.reader);
    ASSERT_EQ(view.cells.size(), 1u);
    const int speeds[] = {2, 3, 2, 3};
    for (int r = 0; r < 4; ++r) {
      SCOPED_TRACE(r);
      const ItRow& row = view.cells[0][r];
      EXPECT_EQ(row[0].note, it_note(r % 2 == 0 ? 0x11 : 0x12));
      EXPECT_EQ(row[chip2_a].note, it_note(r % 2 == 0 ? 0x11 : 0x12));
      EXPECT_EQ(row[0].command, r % 2 == 0 ? 0 : 'S');
      EXPECT_EQ(row[0].value, r % 2 == 0 ? 0 : 0xD1);
      EXPECT_EQ(row[chip2_a].command, r == 3 ? 'B' : 0);  // the jump back takes the first free slot
      EXPECT_EQ(row[flow].command, 'A');
      EXPECT_EQ(row[flow].value, speeds[r]);
    }
    EXPECT_NEAR(view.duration_seconds, 10 / 50.0, tolerance(view));
  }
}

// The TurboSound songs of the shared corpus: the orders and IT patterns as
// the chips play them, the time until the jump as long as the chips play
// the song (ay-frames' END count; for 48527e3dfa90 the first pass of 5186
// frames runs on through the unrolled loop until both chips repeat), and at
// every position of chip 1's first pass chip 1's notes in channels 1..3 and
// chip 2's in 4..6.
TEST(TurboSoundSongs, CorpusSongsPlayBothChips) {
  const std::filesystem::path corpus = KESTRO_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char* name;
    int orders, patterns, frames, jump;
  } const cases[] = {
      {"009c069ac689", 41, 25, 8650, 14}, {"03dd2b5c2b2a", 28, 16, 5280, 0}, {"0bd430960ca5", 46, 29, 8643, 45},
      {"0e346bacfa4b", 18, 16, 5760, 0},  {"48527e3dfa90", 75, 26, 9346, 41}, {"4d88a4997ff5", 33, 13, 6336, 0},
      {"246a3e449470", 15, 14, 5382, 0},  {"27772c3d757c", 14, 10, 3136, 4},  {"460cba421bfa", 15, 14, 5452, 0},
  };
  auto grid = std::make_unique<RowGrid>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pt3 = read_file(corpus / (std::string(c.name) + ".pt3"));
    std::string refusal;
    const auto song = read_song(pt3, refusal);
    ASSERT_EQ(refusal, "");
    ASSERT_NE(song->layout.form, one_chip);
    const bool shared = song->layout.form == shared_module;
    const MemoryConversion converted = convert_in_memory(pt3);
    ASSERT_FALSE(converted.run.ended) << converted.run.console;
    for (const ReaderView& view : both_readers(converted.it_file)) {
      SCOPED_TRACE(view.reader);
      ASSERT_TRUE(view.loaded) << view.load_error;
      EXPECT_TRUE(view.log.empty()) << view.log.front();
      EXPECT_GE(view.channels, 6);
      EXPECT_EQ(played_orders(view).size(), static_cast<std::size_t>(c.orders));
      EXPECT_EQ(view.pattern_rows.size(), static_cast<std::size_t>(c.patterns));
      EXPECT_NEAR(view.duration_seconds, c.frames / 50.0, tolerance(view));
      const SongOrder& order = song->orders[0];
      for (int position = 0; position < order.position_count; ++position) {
        const int it_pattern = view.orders[static_cast<std::size_t>(position)];
        const std::vector<ItRow>& rows = view.cells[static_cast<std::size_t>(it_pattern)];
        const int p1 = order.order_list[position];
        const int p2 = shared ? second_chip_pattern(song->layout.base, static_cast<std::uint8_t>(p1))
                              : song->orders[1].order_list[position];
        const ModuleImage& second = song->images[shared ? 0 : 1];
        for (int chip = 0; chip < 2; ++chip) {
          const int count = decode_pattern_channels(chip == 0 ? song->images[0] : second, *grid,
                                                    static_cast<std::uint8_t>(chip == 0 ? p1 : p2));
          for (int r = 0; r < count && r < static_cast<int>(rows.size()); ++r) {
            for (int ch = 0; ch < channel_count; ++ch) {
              ASSERT_EQ(rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(chip * 3 + ch)].note,
                        it_note(grid->rows[r].cells[ch].note))
                  << "position " << position << " chip " << chip + 1 << " row " << r << " channel " << ch;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestro::testing
