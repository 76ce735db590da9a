// The translation into the song model, cell by cell: what the PT3 rules and
// the chip sounds' marks make of a small module, before any IT byte is laid
// out. The IT bytes themselves are it_writer_test's.
#include "translate/translate_song.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "translate/pattern_numbering.h"

namespace kestro {
namespace {

using namespace kestro::testing;

// One set of the run's records, reused by every case (they are large).
struct Records {
  ModuleImage image;
  SongOrder order;
  RowGrid grid;
  Song song;
  chip::ChipSounds sounds;
};
Records& records() {
  static auto made = std::make_unique<Records>();
  return *made;
}

enum class Sounds { none, walked, given };

// Translates `module`; with `Sounds::walked` the song walk's marks, with
// `Sounds::given` the marks `mark` puts into cleared chip sounds.
const Song& translated(const Bytes& module, Sounds sounds = Sounds::none,
                       const std::function<void(chip::ChipSounds&)>& mark = nullptr) {
  Records& r = records();
  const CapturedRun run = capture_run([&] {
    load_module_from_memory(module.data(), module.size(), r.image);
    build_song_order(r.image, r.order);
    if (sounds == Sounds::walked) build_song_sounds(r.image, r.order, nullptr, r.sounds);
    if (sounds == Sounds::given) {
      r.sounds = chip::ChipSounds{};
      mark(r.sounds);
    }
    translate_song(r.image, r.order, builtin_volume_table, sounds == Sounds::none ? nullptr : &r.sounds, r.grid,
                   r.song);
  });
  EXPECT_FALSE(run.ended) << run.console;
  return r.song;
}

std::string text_of(const SongCell& c) {
  char text[40];
  std::snprintf(text, sizeof text, "note %d ins %d vol %d cmd %d/%02X", c.note, c.instrument,
                c.volume == song_no_volume ? -1 : c.volume, c.command, c.parameter);
  return text;
}

SongCell cell(std::uint8_t note, std::uint8_t instrument, int volume, std::uint8_t command = 0,
              std::uint8_t parameter = 0) {
  return SongCell{note, instrument, static_cast<std::uint8_t>(volume < 0 ? song_no_volume : volume), command,
                  parameter};
}
constexpr SongCell blank{song_no_note, 0, song_no_volume, song_no_command, 0};
constexpr std::uint8_t c_1 = 13;  // grid note 1 (stream byte 0x50), IT's C-1

TEST(Translation, SkipCountStartsAtOneOnEveryPattern) {
  // Pattern 0 ends with a skip of 2; pattern 1 then plays samples 1, 2, 3 on
  // rows 0, 1, 2: a skip carried over would spread them over rows 0, 2, 4.
  const SampleDef tone{0, {{0x00, 0x8F, 0}}};
  const Bytes module = Pt3Builder()
                           .positions({0, 1})
                           .pattern(0, "B1 02 D0 00", "D0 00", "D0 00")
                           .pattern(1, "D1 50 D2 50 D3 50 00", "D0 D0 D0 00", "D0 D0 D0 00")
                           .sample(1, tone).sample(2, tone).sample(3, tone)
                           .build();
  for (const Sounds sounds : {Sounds::none, Sounds::walked}) {
    SCOPED_TRACE(sounds == Sounds::none ? "samples" : "chip sounds");
    const Song& song = translated(module, sounds);
    for (int row = 0; row < 3; ++row) {
      const SongCell& got = song_row(song, 1, row)[0];
      EXPECT_EQ(got.note, c_1) << "row " << row;
      EXPECT_EQ(got.instrument, row + 1) << "row " << row;
    }
  }
}

TEST(Translation, ChipMarksBecomeCells) {
  // Pattern 0, channel A: a note on row 0 with the marks' instrument and
  // volume, a note on row 2 without marks, a row-3 cell that the marks cut.
  struct Case {
    const char* name;
    std::string a;
    std::function<void(chip::ChipSounds&)> mark;
    int row;
    SongCell expected;
  };
  const auto marked_note = [](chip::ChipSounds& s) {
    s.cell_instrument[0][0][0] = 5;
    s.cell_volume[0][0][0] = 9;
  };
  const Case cases[] = {
      // The note states the volume it starts with when its cell sets none.
      {"instrument_and_volume", "50 D0 50 D0 00", marked_note, 0, cell(c_1, 5, 8)},
      {"unmarked_note_takes_the_last", "50 D0 50 D0 00", marked_note, 2, cell(c_1, 5, 8)},
      {"note_before_any_mark_takes_instrument_1", "50 D0 00", [](chip::ChipSounds&) {}, 0, cell(c_1, 1, -1)},
      {"release_has_no_instrument", "C0 D0 00", marked_note, 0, cell(song_note_cut, 0, -1)},
      {"cut_mark_on_an_empty_cell", "50 D0 D0 D0 00", [](chip::ChipSounds& s) { s.cell_cut[0][2][0] = true; }, 2,
       cell(song_note_cut, 0, -1)},
      {"cut_tick_is_SCx", "50 D0 00", [](chip::ChipSounds& s) { s.cell_cut_tick[0][1][0] = 3; }, 1,
       cell(0, 0, -1, song_special, 0xC3)},
      // On/off running in states its own value first, then repeats it.
      {"run_in_on_off_first_row", "D0 D0 00", [](chip::ChipSounds& s) { s.run_in_on_off[0][0] = 0x21; }, 0,
       cell(0, 0, -1, song_tremor, 0x21)},
      {"run_in_on_off_repeated", "D0 D0 00", [](chip::ChipSounds& s) { s.run_in_on_off[0][0] = 0x21; }, 1,
       cell(0, 0, -1, song_tremor, 0)},
      {"run_in_without_off_time_is_no_tremor", "D0 D0 00",
       [](chip::ChipSounds& s) { s.run_in_on_off[0][0] = 0x0F; }, 0, blank},
      {"realigned_tremor_replaces_the_value", "05 50 02 02 00", [](chip::ChipSounds& s) { s.cell_tremor[0][0][0] = 0x13; },
       0, cell(c_1, 1, -1, song_tremor, 0x13)},
      // With chip sounds an off time of 0 is no tremor: the cut carries it.
      {"on_off_without_off_time_not_tremor", "05 50 02 00", [](chip::ChipSounds&) {}, 0, cell(c_1, 1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Song& song = translated(single_pattern_module(c.a, "D0 D0 D0 D0 00", "D0 D0 D0 D0 00"), Sounds::given, c.mark);
    EXPECT_EQ(text_of(song_row(song, 0, c.row)[0]), text_of(c.expected));
  }
}

TEST(Translation, ClosingCopyHasItsOwnMarksAndTheJump) {
  // Positions 0, 0: IT pattern 1 copies pattern 0 for the last position.
  const Bytes module = Pt3Builder().loop(0).positions({0, 0}).pattern(0, "50 D0 00", "D0 D0 00", "D0 D0 00").build();
  const Song& song = translated(module, Sounds::given, [](chip::ChipSounds& s) {
    s.cell_instrument[0][0][0] = 4;
    s.cell_instrument[1][0][0] = 7;
  });
  EXPECT_EQ(song.pattern_count, 2);
  ASSERT_EQ(song.order_count, 2);
  EXPECT_EQ(song.orders[0], 0);
  EXPECT_EQ(song.orders[1], 1);
  EXPECT_EQ(song_row(song, 0, 0)[0].instrument, 4);
  EXPECT_EQ(song_row(song, 1, 0)[0].instrument, 7);
  // Row 1, the last decoded one: pattern 0 breaks, the copy jumps, in channel A's free slot.
  EXPECT_EQ(text_of(song_row(song, 0, 1)[0]), text_of(cell(0, 0, -1, song_break_to_row, 0)));
  EXPECT_EQ(text_of(song_row(song, 1, 1)[0]), text_of(cell(0, 0, -1, song_jump_to_order, 0)));
}

TEST(Translation, PatternNumbering) {
  struct Case {
    const char* name;
    Bytes module;
    int count, closing_copy;
    std::vector<int> of_position;
  } const cases[] = {
      {"copy_of_the_last", Pt3Builder().positions({0, 1, 0}).build(), 3, 2, {0, 1, 2}},
      {"last_plays_once", Pt3Builder().positions({2, 0}).build(), 3, -1, {2, 0}},
      // Position count 5 with the end marker after three: 3 and 4 play 0.
      {"early_end_marker", Pt3Builder().position_bytes({3, 6, 3, 255}, 5).build(), 4, 3, {1, 2, 1, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records& r = records();
    load_module_from_memory(c.module.data(), c.module.size(), r.image);
    build_song_order(r.image, r.order);
    PatternNumbering numbering;
    number_patterns(r.order, numbering);
    EXPECT_EQ(numbering.count, c.count);
    EXPECT_EQ(numbering.closing_copy, c.closing_copy);
    EXPECT_EQ(std::vector<int>(numbering.of_position, numbering.of_position + c.of_position.size()), c.of_position);
  }
}

}  // namespace
}  // namespace kestro
