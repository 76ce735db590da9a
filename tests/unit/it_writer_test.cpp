// The IT module byte for byte: the file layout, and the packed rows of the
// effect translation and the song-flow commands. Expectations are spelled out
// in the IT format's own terms (header fields, channel entries as hex).
#include "it/it_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/in_memory_run.h"
#include "tests/support/it_layout.h"
#include "tests/support/pt3_builder.h"

namespace kestro {
namespace {

using namespace kestro::testing;

constexpr char bad_module[] = "\nIncorrect pt3-file!\n\n";

Bytes converted(const Bytes& module) {
  const MemoryConversion conversion = convert_in_memory(module);
  EXPECT_FALSE(conversion.run.ended) << conversion.run.console;
  return conversion.it_file;
}

TEST(ItWriter, SinglePatternFileWithOneDecodedRow) {
  // Row 0 of channel A: sample 2, volume 12, note 14 (IT note 25).
  const Bytes module =
      Pt3Builder().title("AB").tempo(3).loop(0).positions({0}).pattern(0, "D2 CC 5D 00", "D0 00", "D0 00").build();
  Bytes expected = it_header_bytes({"AB", 2, 1, 3, 18, 198});
  append(expected, {0, 255});           // order list, T = 194
  append_le32(expected, 216);           // pattern 0, M = 198
  append(expected, it_song_message("AB", ""));
  // The jump to the loop position shares channel A's entry.
  append(expected, it_pattern_bytes(32, packed_rows({"81 0F 19 02 16 02 00 00"}, 32)));
  ASSERT_EQ(expected.size(), 263u);

  const Bytes written = converted(module);
  EXPECT_EQ(to_hex(written), to_hex(expected));
  EXPECT_EQ(read_it_module(written).patterns[0].length, 39);
}

TEST(ItWriter, SinglePatternFileWithAnEmptyRow) {
  const Bytes module = Pt3Builder().title("AB").tempo(3).positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").build();
  Bytes expected = it_header_bytes({"AB", 2, 1, 3, 18, 198});
  append(expected, {0, 255});
  append_le32(expected, 216);
  append(expected, it_song_message("AB", ""));
  append(expected, it_pattern_bytes(32, packed_rows({"81 08 02 00 00"}, 32)));
  ASSERT_EQ(expected.size(), 260u);
  EXPECT_EQ(to_hex(converted(module)), to_hex(expected));
}

TEST(ItWriter, WorkedPackingExample) {
  // Pattern 0, 4 rows. A: row 0 tone slide (delay 1, step 255), sample 2,
  // volume 12, note 25; row 2 volume 8. B: row 1 tempo 4. C: row 3 release.
  const Bytes module = Pt3Builder()
                           .tempo(6)
                           .positions({0, 0})
                           .pattern(0, "01 D2 CC 68 01 FF 00  D0  C8 D0  D0  00", "D0  09 D0 04  D0  D0  00",
                                    "D0 D0 D0 C0 00")
                           .build();
  const std::vector<std::string> rows = {
      "81 0F 24 02 16 05 DF 00",
      "81 08 05 00 84 08 01 04 00",
      "81 0C 05 05 00 00",
      "81 08 05 00 82 08 03 00 83 01 FE 00",
  };
  std::vector<std::string> closing_rows = rows;
  closing_rows[3] = "81 08 05 00 82 08 02 00 83 01 FE 00";  // the jump takes channel B's slot, no break

  const Bytes pattern_0 = it_pattern_bytes(32, packed_rows(rows, 32));
  const Bytes pattern_1 = it_pattern_bytes(32, packed_rows(closing_rows, 32));
  ASSERT_EQ(pattern_0.size(), 8u + 63u);
  ASSERT_EQ(pattern_1.size(), 8u + 63u);
  Bytes expected = it_header_bytes({"", 3, 2, 6, 16, 203});
  append(expected, {0, 1, 255});  // the last position plays the closing copy
  append_le32(expected, 219);
  append_le32(expected, 219 + 71);
  append(expected, it_song_message("", ""));
  append(expected, pattern_0);
  append(expected, pattern_1);
  EXPECT_EQ(to_hex(converted(module)), to_hex(expected));
}

struct PackCase {
  const char* name;
  std::string a, b, c;
  bool plays_last;
  int rows;
  std::vector<std::string> packed;  // the first rows; every later row is 00
};

// Pattern 0 of a song that plays it at position 0 only; when it does not play
// last, position 1 plays an empty pattern 1. The loop position is 5.
ItPattern first_pattern(const PackCase& c) {
  Pt3Builder builder;
  builder.loop(5).pattern(0, c.a, c.b, c.c);
  if (c.plays_last) {
    builder.positions({0});
  } else {
    builder.positions({0, 1}).pattern(1, "D0 00", "D0 00", "D0 00");
  }
  return read_it_module(converted(builder.build())).patterns.at(0);
}

TEST(PatternPacker, EffectsAndSongFlow) {
  const std::string empty_rows_31 = repeat_hex("D0", 31);
  const PackCase cases[] = {
      {"notes_samples_release", "F0 FE AF C0 00", "D0 D0 00", "D0 D0 00", false, 32,
       {"81 03 6B 7F 00", "81 09 FE 03 00 00"}},
      {"slides_clamp_at_223_portamento_keeps_its_byte", "01 D0 01 E0 00 00", "01 D0 01 01 FF 00",
       "02 D0 01 AA BB F0 00 00", false, 32,
       // All three slots taken: the break gets an entry of its own in channel 4.
       {"81 08 05 DF 82 08 06 DF 83 08 07 F0 84 08 03 00 00"}},
      {"tremor_keeps_its_byte", "05 D0 0F 0F 00", "D0 00", "D0 00", false, 32, {"81 08 09 FF 82 08 03 00 00"}},
      {"tremor_needs_16", "05 D0 00 0F 05 D0 01 00 00", "D0 D0 00", "D0 D0 00", false, 32,
       {"00", "81 08 09 10 82 08 03 00 00"}},
      {"untranslated_effects_end_carries_and_F_0_starts_one", "01 D0 01 10 00  01 D0 00 20 00  D0 D0 00",
       "01 D0 03 00 FF  D0  60  D0 00", "02 D0 00 00 00 10 00  D0 D0 D0 00", false, 32,
       {"81 08 05 10 82 08 06 00 00", "82 08 06 00 00", "82 01 1C 00", "81 08 03 00 00"}},
      {"note_ends_carry_new_effect_starts_one", "01 D0 01 10 00  02 61 01 00 00 20 00  D0 00", "D0 D0 D0 00",
       "D0 D0 D0 00", false, 32, {"81 08 05 10 00", "81 09 1D 07 20 00", "81 08 07 00 82 08 03 00 00"}},
      {"speed_from_channel_c", "09 D0 03 00", "D0 00", "09 D0 05 00", false, 32, {"81 08 03 00 84 08 01 05 00"}},
      {"speed_from_channel_b", "09 D0 03 00", "09 D0 04 00", "D0 00", false, 32, {"81 08 03 00 84 08 01 04 00"}},
      {"break_in_channel_5_after_speed", "01 D0 01 10 00  D0 00", "01 D0 01 F0 FF  D0 00",
       "02 D0 01 00 00 10 00  09 D0 06 00", false, 32,
       {"81 08 05 10 82 08 06 10 83 08 07 10 00",
        "81 08 05 00 82 08 06 00 83 08 07 00 84 08 01 06 85 08 03 00 00"}},
      {"jump_in_channel_5_after_speed", "01 D0 01 10 00  D0 00", "01 D0 01 F0 FF  D0 00",
       "02 D0 01 00 00 10 00  09 D0 06 00", true, 32,
       {"81 08 05 10 82 08 06 10 83 08 07 10 00",
        "81 08 05 00 82 08 06 00 83 08 07 00 84 08 01 06 85 08 02 05 00"}},
      {"jump_in_channel_4_without_speed", "01 D0 01 10 00  D0 00", "01 D0 01 F0 FF  D0 00",
       "02 D0 01 00 00 10 00  D0 00", true, 32,
       {"81 08 05 10 82 08 06 10 83 08 07 10 00", "81 08 05 00 82 08 06 00 83 08 07 00 84 08 02 05 00"}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ItPattern pattern = first_pattern(c);
    EXPECT_EQ(pattern.rows, c.rows);
    EXPECT_EQ(to_hex(pattern.packed), to_hex(packed_rows(c.packed, c.rows)));
  }
}

TEST(PatternPacker, ShortPatternBreaksAndNothingCarriesPastIt) {
  // R = 20: A's slide carries through row 19, which then has no free slot in
  // A; rows 20..31 come from the longer streams of A and B, carry-free.
  const PackCase c{"r20", "01 D0 01 10 00 " + repeat_hex("D0", 24) + " 00", repeat_hex("D0", 21) + " 60 00",
                   repeat_hex("D0", 20) + " 00", false, 32, {}};
  std::vector<std::string> rows = {"81 08 05 10 00"};
  for (int r = 1; r < 19; ++r) rows.push_back("81 08 05 00 00");
  rows.push_back("81 08 05 00 82 08 03 00 00");  // row 19
  rows.push_back("00");                          // row 20
  rows.push_back("82 01 1C 00");                 // row 21: B's note, no carry, no break
  const ItPattern pattern = first_pattern(c);
  EXPECT_EQ(pattern.rows, 32);
  EXPECT_EQ(to_hex(pattern.packed), to_hex(packed_rows(rows, 32)));
}

TEST(PatternPacker, LongPatternsKeepTheirRows) {
  struct Case {
    const char* name;
    int decoded;
    bool plays_last;
  } const cases[] = {
      {"32_no_break", 32, false},
      {"40_jump_on_last_row", 40, true},
      {"64", 64, true},
      {"65", 65, true},
      {"200", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A carry started on the second-last row runs to the end of the pattern.
    const std::string a = "60 " + repeat_hex("D0", c.decoded - 3) + " 01 D0 01 10 00 D0 00";
    const ItPattern pattern = first_pattern({c.name, a, "D0 00", repeat_hex("D0", c.decoded) + " 00", c.plays_last,
                                             c.decoded, {}});
    std::vector<std::string> rows(static_cast<std::size_t>(c.decoded), "00");
    rows[0] = "81 01 1C 00";
    rows[c.decoded - 2] = "81 08 05 10 00";
    rows[c.decoded - 1] = c.plays_last ? "81 08 05 00 82 08 02 05 00" : "81 08 05 00 00";
    EXPECT_EQ(pattern.rows, c.decoded);
    EXPECT_EQ(to_hex(pattern.packed), to_hex(packed_rows(rows, c.decoded)));
  }
}

TEST(PatternPacker, VolumeTableMapsTheVolumeColumn) {
  VolumeTable volumes = builtin_volume_table;
  volumes.entries[15] = 33;
  volumes.entries[1] = 64;
  const MemoryConversion conversion =
      convert_in_memory(single_pattern_module("CF D0 C1 D0 00", "D0 D0 00", "D0 D0 00"), volumes);
  ASSERT_FALSE(conversion.run.ended);
  EXPECT_EQ(to_hex(read_it_module(conversion.it_file).patterns[0].packed),
            to_hex(packed_rows({"81 04 21 00", "81 0C 40 02 00 00"}, 32)));
}

TEST(ItWriter, OrderListAndPointerTable) {
  struct Case {
    const char* name;
    Bytes module;
    Bytes order_list;
    std::vector<bool> written;
    int jumping_pattern;  // the IT pattern whose last row jumps
  } const cases[] = {
      {"closing_copy", Pt3Builder().positions({0, 1, 0}).pattern(0, "D0 00", "D0 00", "D0 00")
                           .pattern(1, "D0 00", "D0 00", "D0 00").build(),
       {0, 1, 2, 255}, {true, true, true}, 2},
      {"unplayed_pattern_has_no_data", Pt3Builder().positions({2, 0}).pattern(2, "D0 00", "D0 00", "D0 00")
                                           .pattern(0, "D0 00", "D0 00", "D0 00").build(),
       {2, 0, 255}, {true, false, true}, 0},
      // Position count 5, the end marker after three: positions 3 and 4 play 0.
      {"early_end_marker", Pt3Builder().position_bytes({3, 6, 3, 255}, 5).pattern(1, "D0 00", "D0 00", "D0 00")
                               .pattern(2, "D0 00", "D0 00", "D0 00").build(),
       {1, 2, 1, 0, 3, 255}, {false, true, true, false}, -1},
      // 256 positions fill IT's order list: no room for the end marker.
      {"full_256_positions", Pt3Builder().positions(std::vector<int>(256, 0)).pattern(0, "D0 00", "D0 00", "D0 00")
                                 .build(),
       [] {
         Bytes list(256, 0);
         list[255] = 1;
         return list;
       }(),
       {true, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ItModule it = read_it_module(converted(c.module));
    EXPECT_EQ(it.ord_num, static_cast<int>(c.order_list.size()));
    EXPECT_EQ(it.order_list, c.order_list);
    ASSERT_EQ(it.pat_num, static_cast<int>(c.written.size()));
    for (int k = 0; k < it.pat_num; ++k) {
      EXPECT_EQ(it.patterns[k].offset != 0, c.written[k]) << "pattern " << k;
      if (!c.written[k]) continue;
      const std::string row_0 = to_hex(Bytes(it.patterns[k].packed.begin(), it.patterns[k].packed.begin() + 4));
      EXPECT_EQ(row_0, k == c.jumping_pattern ? "81 08 02 00" : "81 08 03 00") << "pattern " << k;
    }
  }
}

TEST(ItWriter, LongTitleIsCutInTheHeaderOnly) {
  const std::string title = "0123456789abcdefghijklmnopqrstuv";  // 32 characters
  const Bytes written = converted(Pt3Builder().title(title).author("me").positions({0})
                                      .pattern(0, "D0 00", "D0 00", "D0 00").build());
  const Bytes header = it_header_bytes({title.substr(0, 25), 2, 1, 3, 16 + 32 + 2, 198});
  EXPECT_EQ(to_hex(Bytes(written.begin(), written.begin() + 192)), to_hex(header));
  const Bytes message = it_song_message(title, "me");
  EXPECT_EQ(to_hex(Bytes(written.begin() + 198, written.begin() + 198 + 50)), to_hex(message));
}

// A module refused at any point of its translation: the writer never starts.
TEST(ItWriter, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    Bytes module;
  } const cases[] = {
      {"tempo_0", Pt3Builder().tempo(0).positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").build()},
      {"set_speed_0", single_pattern_module("60 00", "D0 00", "09 D0 00 00")},
      // A count of 201, from the last skip.
      {"count_past_200", single_pattern_module("D0 00", "D0 00", "B1 C7 D0 B1 02 D0 00")},
      {"201_stream_rows", single_pattern_module("D0 00", "D0 00", repeat_hex("D0", 201) + " 00")},
      {"row_0_only", single_pattern_module("D0 00", "B1 00 60 61 00", "D0 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryConversion conversion = convert_in_memory(c.module);
    EXPECT_TRUE(conversion.run.ended);
    EXPECT_EQ(conversion.run.exit_code, 1);
    EXPECT_EQ(conversion.run.console, bad_module);
    EXPECT_EQ(to_hex(conversion.it_file), "");
  }
}

// The fullest module: 256 positions over patterns 0..84 and a closing copy,
// all 86 sharing three streams of 200 rows in which every cell has a note,
// sample, volume and slide, or a set speed over a carried slide. It fits the
// IT module buffer's bound (405707 of 517560 bytes).
TEST(ItWriter, FullestModuleFitsTheBuffer) {
  std::string full_rows = "B1 01", speed_rows = "B1 01";
  for (int r = 0; r < 200; r += 2) {
    full_rows += " D1 CF 01 60 01 10 00  D2 CE 01 61 01 20 00";
    speed_rows += " D1 CF 01 60 01 10 00  D2 CE 09 D0 05";
  }
  std::vector<int> positions;
  for (int p = 0; p < 256; ++p) positions.push_back(p % 85);  // the last plays pattern 0 again
  auto build = [&](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    Pt3Builder builder;
    builder.title("fullest").positions(positions).pattern(0, full_rows + " 00", full_rows + " 00", speed_rows + " 00");
    for (int p = 1; p < 85; ++p) builder.pattern_offsets(p, a, b, c);
    return builder.build();
  };
  const Bytes first = build(0, 0, 0);
  const std::size_t table = first[103] | first[104] << 8;
  auto stream = [&](int channel) {
    return static_cast<std::uint16_t>(first[table + 2 * channel] | first[table + 2 * channel + 1] << 8);
  };
  const Bytes module = build(stream(0), stream(1), stream(2));
  ASSERT_LE(module.size(), 16384u);

  const Bytes written = converted(module);
  const ItModule it = read_it_module(written);
  ASSERT_EQ(it.pat_num, 86);
  for (const ItPattern& pattern : it.patterns) EXPECT_EQ(pattern.rows, 200);
  // It nearly fills what one chip's 86 patterns can take (no chip sounds):
  // rows of three chip channels and the two flow entries.
  namespace bound = it_size_bound;
  constexpr std::uint32_t one_chip_row = 3 * bound::channel_entry + 2 * bound::flow_entry + 1;
  constexpr std::uint32_t one_chip = bound::header + bound::order_list + bound::pointer_table + bound::message +
                                     86 * (pattern_header_size + max_it_rows * one_chip_row);
  EXPECT_GT(written.size(), one_chip * 3 / 4);
  EXPECT_LE(written.size(), it_module_bound);
}

TEST(ItWriter, CountOf200FromASkipIsWritten) {
  const ItPattern pattern =
      read_it_module(converted(single_pattern_module("D0 00", "D0 00", "B1 C7 D0 B1 01 D0 00"))).patterns[0];
  EXPECT_EQ(pattern.rows, 200);
  std::vector<std::string> rows(200, "00");
  rows[199] = "81 08 02 00 00";
  EXPECT_EQ(to_hex(pattern.packed), to_hex(packed_rows(rows, 200)));
}

}  // namespace
}  // namespace kestro
