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
#include "tests/support/it_layout.h"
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

// Three positions playing patterns 0, 1, 2, each a note base_note + p on
// channel A and four rows, looping to `loop`.
Bytes looping_module(int loop, int base_note) {
  Pt3Builder builder;
  for (int p = 0; p < 3; ++p) {
    char a[32];
    std::snprintf(a, sizeof a, "B1 01 %02X D0 D0 D0 00", base_note + p);
    builder.pattern(p, a, "B1 04 D0 00", "B1 04 D0 00");
  }
  return builder.positions({0, 1, 2}).loop(static_cast<std::uint8_t>(loop)).build();
}

// Module 1 loops to position 1, module 2 to 2: the orders run on until both
// chips stand where they stood before, and the jump goes there.
TEST(TurboSoundSongs, DifferingLoopsUnrollUntilBothChipsRepeat) {
  const MemoryConversion converted =
      convert_in_memory(two_module_file(looping_module(1, 0x60), looping_module(2, 0x70)));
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
// Four rows of notes on channel A whose speeds swing `first`, `second`.
Bytes swinging_module(const char* first, const char* second) {
  std::string a = "B1 01";
  for (int r = 0; r < 4; ++r) a += std::string(" 09 ") + (r % 2 == 0 ? "60 " : "61 ") + (r % 2 == 0 ? first : second);
  return Pt3Builder().tempo(3).pattern(0, a + " 00", "B1 04 D0 00", "B1 04 D0 00").build();
}

TEST(TurboSoundSongs, RowsOutOfPhaseGetANoteDelay) {
  const MemoryConversion converted = convert_in_memory(two_module_file(swinging_module("03", "02"), swinging_module("02", "03")));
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

// The name of each instrument of a written IT module (1-based, [0] empty).
std::vector<std::string> instrument_names(const Bytes& it) {
  constexpr std::size_t name_offset = 0x20, name_length = 26;  // IT instrument record: Name
  std::vector<std::string> names{""};
  for (std::uint32_t offset : read_it_module(it).instrument_offsets) {
    const char* name = reinterpret_cast<const char*>(it.data() + offset + name_offset);
    names.emplace_back(name, strnlen(name, name_length));
  }
  return names;
}

// With chip sounds (/s), each chip's notes name the instruments of its own
// samples wherever the plan lays its rows: in orders past chip 1's wrap (a
// loop unrolled), in a row joined with a note delay (which keeps its SDx),
// and for a shared module's chip 2, whose pattern sets sample 2.
TEST(TurboSoundSongs, WithChipSoundsEachChipsNotesNameItsOwnInstruments) {
  const SampleDef tone{0, {{0x01, 0x8F, 0}}};
  const Bytes shared = Pt3Builder()
                           .version('7')
                           .turbosound_base(4)
                           .sample(1, tone)
                           .sample(2, tone)
                           .pattern(0, "B1 01 60 D0 D0 D0 00", "B1 04 D0 00", "B1 04 D0 00")
                           .pattern(3, "B1 01 D2 70 D0 D0 D0 00", "B1 04 D0 00", "B1 04 D0 00")
                           .build();
  struct Case {
    const char* name;
    Bytes file;
    int order, row;           // the IT cells looked at: channels 1 and 4
    const char* instrument1;  // the instrument each names
    const char* instrument4;
    int delay1;               // chip 1's note delay there (SDx), 0: none
  } const cases[] = {
      {"past_chip_1s_wrap", two_module_file(looping_module(1, 0x60), looping_module(2, 0x70)), 3, 0, "Sample 1",
       "2: Sample 1", 0},
      {"delayed_row", two_module_file(swinging_module("03", "02"), swinging_module("02", "03")), 0, 1, "Sample 1",
       "2: Sample 1", 1},
      {"shared_module", shared, 0, 0, "Sample 1", "Sample 2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryConversion converted = convert_with_chip_sounds(c.file);
    ASSERT_FALSE(converted.run.ended) << converted.run.console;
    const std::vector<std::string> names = instrument_names(converted.it_file);
    const ReaderView view = read_with_openmpt(converted.it_file);
    ASSERT_TRUE(view.loaded) << view.load_error;
    EXPECT_TRUE(view.log.empty()) << view.log.front();
    const ItRow& row = view.cells[static_cast<std::size_t>(view.orders[static_cast<std::size_t>(c.order)])]
                                 [static_cast<std::size_t>(c.row)];
    const auto name_of = [&](const ItCell& cell) {
      return cell.instrument >= 1 && cell.instrument < static_cast<int>(names.size())
                 ? names[static_cast<std::size_t>(cell.instrument)]
                 : "none";
    };
    EXPECT_EQ(name_of(row[0]), c.instrument1);
    EXPECT_EQ(name_of(row[chip2_a]), c.instrument4);
    EXPECT_EQ(row[0].command, c.delay1 == 0 ? 0 : 'S');
    EXPECT_EQ(row[0].value, c.delay1 == 0 ? 0 : 0xD0 | c.delay1);
  }
}

// The TurboSound songs of the corpus with chip sounds (/s): all three
// readers load them, with at most 99 instruments between both chips, every
// note of all six chip channels names one, and those of a two-module file's
// chip 2 (channels 4..6) are chip 2's own ("2: ..."), chip 1's never; the
// notes are those written without /s (a cut may be added, and a note where
// a row changes the sound of the note in force), and the song
// plays as long as without in libopenmpt and libxmp (libmikmod's own timing
// differs on 0bd430960ca5, whose last order jumps to itself, /s or not).
TEST(TurboSoundSongs, CorpusSongsWithChipSoundsNameBothChipsInstruments) {
  const std::filesystem::path corpus = KESTRO_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const char* const names[] = {"009c069ac689", "03dd2b5c2b2a", "0bd430960ca5", "0e346bacfa4b", "48527e3dfa90",
                               "4d88a4997ff5", "246a3e449470", "27772c3d757c", "460cba421bfa"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes pt3 = read_file(corpus / (std::string(name) + ".pt3"));
    std::string refusal;
    const bool own_modules = read_song(pt3, refusal)->layout.form == two_modules;
    const MemoryConversion plain = convert_in_memory(pt3);
    const MemoryConversion chip = convert_with_chip_sounds(pt3);
    ASSERT_FALSE(chip.run.ended) << chip.run.console;
    const std::vector<std::string> instruments = instrument_names(chip.it_file);
    const int count = static_cast<int>(instruments.size()) - 1;
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 99);
    const MikmodView mikmod = read_with_mikmod(chip.it_file);
    ASSERT_TRUE(mikmod.loaded) << mikmod.load_error;
    EXPECT_EQ(mikmod.instruments, count);
    const std::vector<ReaderView> without = both_readers(plain.it_file), with = both_readers(chip.it_file);
    for (std::size_t v = 0; v < with.size(); ++v) {
      SCOPED_TRACE(with[v].reader);
      ASSERT_TRUE(with[v].loaded) << with[v].load_error;
      EXPECT_TRUE(with[v].log.empty()) << with[v].log.front();
      EXPECT_NEAR(with[v].duration_seconds, without[v].duration_seconds, tolerance(with[v]));
      ASSERT_EQ(with[v].cells.size(), without[v].cells.size());
      int chip2_notes = 0;
      std::vector<std::string> faults;
      for (std::size_t p = 0; p < with[v].cells.size(); ++p) {
        for (std::size_t r = 0; r < with[v].cells[p].size(); ++r) {
          for (std::size_t c = 0; c < 6; ++c) {
            const ItCell& cell = with[v].cells[p][r][c];
            const int plain_note = without[v].cells[p][r][c].note;
            const bool note = cell.note >= 0 && cell.note < 120;
            const std::string where = "pattern " + std::to_string(p) + " row " + std::to_string(r) + " channel " +
                                      std::to_string(c + 1);
            if (cell.note != plain_note && !(plain_note == it_no_note && (cell.note == it_note_cut || note)))
              faults.push_back(where + ": note " + std::to_string(cell.note));
            if (!note) continue;
            if (cell.instrument < 1 || cell.instrument > count) {
              faults.push_back(where + ": no instrument");
              continue;
            }
            chip2_notes += c >= 3 ? 1 : 0;
            const bool chip2_own = instruments[static_cast<std::size_t>(cell.instrument)].rfind("2: ", 0) == 0;
            if (own_modules && chip2_own != (c >= 3))
              faults.push_back(where + ": " + instruments[static_cast<std::size_t>(cell.instrument)]);
          }
        }
      }
      EXPECT_GT(chip2_notes, 0);
      EXPECT_TRUE(faults.empty()) << faults.size() << " cells, the first: " << faults.front();
    }
  }
}

}  // namespace
}  // namespace kestro::testing
