// The rules of the chip sounds on small songs, read off what build_song_sounds
// gives the IT writer: which position decides a pattern's cells, where a note
// is cut rather than given tremor, and that a conversion does not depend on
// the one before it in the same process.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "chip/chip_sounds.h"
#include "pt3/module_image.h"
#include "pt3/song_order.h"
#include "tests/support/in_memory_run.h"
#include "translate/translate_song.h"
#include "tests/support/it_layout.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"
#include "tests/support/scratch_dir.h"

namespace kestro::testing {
namespace {

constexpr std::uint8_t tone_line = 0x8F;    // B1: noise off, tone on, amplitude 15
constexpr std::uint8_t no_envelope = 0x01;  // B0: bit 0, the hardware envelope stays off
const SampleDef tone_sample{0, {{no_envelope, tone_line, 0}}};
const SampleDef buzzer_sample{0, {{0x00, 0x9F, 0}}};  // tone and noise off, the envelope's level

struct Built {
  std::unique_ptr<ModuleImage> image = std::make_unique<ModuleImage>();
  std::unique_ptr<SongOrder> order = std::make_unique<SongOrder>();
  std::unique_ptr<chip::ChipSounds> sounds = std::make_unique<chip::ChipSounds>();
};

Built chip_sounds_of(const Bytes& module, const VolumeTable* user_volumes = nullptr) {
  Built built;
  const CapturedRun run = capture_run([&] {
    load_module_from_memory(module.data(), module.size(), *built.image);
    build_song_order(*built.image, *built.order);
    build_song_sounds(*built.image, *built.order, user_volumes, *built.sounds);
  });
  if (run.ended) throw std::runtime_error(run.console);
  return built;
}

std::string instrument_name(const chip::ChipSounds& sounds, int cell_instrument) {
  if (cell_instrument < 1 || cell_instrument > sounds.instrument_count) return "none";
  return sounds.instruments[cell_instrument - 1].name;
}

// Pattern 0 starts a note of whatever sample the channel carries in; pattern
// 1 sets sample 2 and volume 9. Played 0, 1, 0, 1, pattern 0's second
// position starts its note with sample 2 at volume 9: the cell keeps what the
// first position started (the last position plays the closing copy of 1).
TEST(ChipSounds, APatternPlayedAgainKeepsWhatItsFirstPositionStarts) {
  const std::string silent = "B1 04 D0 00";
  const Bytes module = Pt3Builder()
                           .tempo(2)
                           .positions({0, 1, 0, 1})
                           .sample(1, tone_sample)
                           .sample(2, {0, {{no_envelope, 0x8A, 0}}})
                           .pattern(0, "B1 04 70 00", silent, silent)
                           .pattern(1, "B1 04 D2 C9 74 00", silent, silent)
                           .build();
  const Built built = chip_sounds_of(module);
  const chip::ChipSounds& s = *built.sounds;
  EXPECT_EQ(instrument_name(s, s.cell_instrument[0][0][0]), "Sample 1");
  EXPECT_EQ(s.cell_volume[0][0][0], 15);
  EXPECT_EQ(instrument_name(s, s.cell_instrument[1][0][0]), "Sample 2");
  EXPECT_EQ(s.cell_volume[1][0][0], 9);
}

// On for 10 frames with an off time of 0, at tempo 3, from the first row of a
// pattern of two rows: the on time ends on the next pattern's second row, one
// tick in. The chip stays silent from there: the cell cuts the note at that
// tick, and the next pattern gets no tremor to run in with.
TEST(ChipSounds, OnOffWithoutAnOffTimeRunningIntoTheNextPatternIsACutNotTremor) {
  const std::string silent2 = "B1 02 D0 00", silent8 = "B1 08 D0 00";
  const Bytes module = Pt3Builder()
                           .tempo(3)
                           .positions({0, 1})
                           .sample(1, tone_sample)
                           .pattern(0, "B1 02 05 D1 74 0A 00 00", silent2, silent2)
                           .pattern(1, silent8, silent8, silent8)
                           .build();
  const Built built = chip_sounds_of(module);
  const chip::ChipSounds& s = *built.sounds;
  EXPECT_EQ(s.run_in_on_off[1][0], 0);
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(s.cell_cut_tick[1][row][0], row == 1 ? 1 : 0);
    EXPECT_EQ(s.cell_tremor[1][row][0], 0);
    EXPECT_FALSE(s.cell_cut[1][row][0]);
  }
  EXPECT_EQ(s.cell_cut_tick[0][0][0], 0);
  EXPECT_EQ(s.cell_cut_tick[0][1][0], 0);
}

// Channel C's envelope byte on row 16 (shape 11: down, then held) silences
// channel A's buzzer: the cell cuts it. Where the pattern plays again with a
// tone sample carried in, which the envelope does not touch, the note sounds
// on there, and the cell that both positions share cuts nothing.
TEST(ChipSounds, AnEnvelopeByteCutsANoteOnlyWhereNoPositionKeepsItSounding) {
  struct Case {
    const char* name;
    std::vector<int> positions;
    bool cut;
  };
  const Case cases[] = {
      {"the pattern once", {0, 1}, true},
      {"again, with a tone sample carried in", {0, 1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string silent = "B1 20 D0 00";
    const Bytes module = Pt3Builder()
                             .tempo(1)
                             .positions(c.positions)
                             .sample(1, buzzer_sample)
                             .sample(2, tone_sample)
                             .pattern(0, "B1 20 BD 00 10 70 00", silent, "B1 10 D0 BC 00 00 D0 00")
                             .pattern(1, "B1 20 D2 70 00", silent, silent)
                             .build();
    const Built built = chip_sounds_of(module);
    EXPECT_EQ(built.sounds->cell_cut[0][16][0], c.cut);
    for (int row = 0; row < 32; ++row) {
      if (row == 16) continue;
      EXPECT_FALSE(built.sounds->cell_cut[0][row][0]) << "row " << row;
    }
  }
}

// The chip sounds' records are static, reused by every conversion in the
// process (the tests', a page's): one song full of cut ticks, tremor and long
// instrument names, then another, gives the second the bytes that kestro
// writes for it alone.
TEST(ChipSounds, ASecondConversionInOneProcessGivesTheBytesOfAFreshRun) {
  const std::string silent = "B1 20 D0 00";
  const SampleDef slide{0, {{no_envelope, 0xCF, 1}}};  // notes far apart get ranges, named by their notes
  const Bytes first = Pt3Builder()
                          .tempo(3)
                          .positions({0, 1})
                          .sample(1, slide)
                          .pattern(0, "B1 02 05 D1 68 05 00 B1 02 05 9C 03 02 B1 1C 68 00", silent, silent)
                          .pattern(1, "B1 04 05 68 07 00 B1 1C D0 00", silent, "B1 20 05 D1 9C 02 03 00")
                          .build();
  const Bytes second = Pt3Builder()
                           .tempo(3)
                           .positions({0, 1})
                           .sample(1, tone_sample)
                           .pattern(0, "B1 02 D1 68 B1 02 74 B1 1C 68 00", silent, silent)
                           .pattern(1, "B1 04 68 B1 1C D0 00", silent, silent)
                           .build();
  ASSERT_FALSE(convert_with_chip_sounds(first).run.ended);
  const MemoryConversion again = convert_with_chip_sounds(second);
  ASSERT_FALSE(again.run.ended) << again.run.console;

  ScratchDir dir;
  write_file(dir / "second.pt3", second);
  const RunResult run = run_kestro({"/s", "second.pt3", "second.it"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Bytes alone = read_file(dir / "second.it");
  ASSERT_EQ(again.it_file.size(), alone.size());
  EXPECT_TRUE(again.it_file == alone) << "the second conversion differs from a fresh run";
}

// A note with an instrument starts at its sample's default volume: PT3
// volume 15, as the volume table has it.
// An instrument's volume column: for a tone at full amplitude under volume 8
// the chip's level 8 (64 times its DAC amplitude, 8.4); for the envelope
// alone 64, as the chip plays the envelope's level whatever the volume; with
// "/v" the user's table for every instrument, as given.
TEST(ChipSounds, AnInstrumentsVolumeColumnFollowsTheChipAtTheVolumeItsNotesPlay) {
  const std::string silent = "B1 04 D0 00";
  const Bytes module = Pt3Builder()
                           .tempo(2)
                           .positions({0})
                           .sample(1, tone_sample)
                           .sample(2, buzzer_sample)
                           .pattern(0, "B1 04 C8 D1 70 00", "B1 04 C8 BE 00 10 D2 70 00", silent)
                           .build();
  VolumeTable user = chip_sounds_volume_table;
  user.entries[8] = 20;
  struct Case {
    const char* name;
    const VolumeTable* user_volumes;
    int tone_column, envelope_column;
  };
  const Case cases[] = {{"without /v", nullptr, 8, 64}, {"with /v", &user, 20, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built built = chip_sounds_of(module, c.user_volumes);
    const chip::ChipSounds& s = *built.sounds;
    ASSERT_EQ(instrument_name(s, s.cell_instrument[0][0][0]), "Sample 1");
    ASSERT_EQ(s.cell_volume[0][0][1], 8);
    const chip::ChipInstrument& tone = s.instruments[s.cell_instrument[0][0][0] - 1];
    const chip::ChipInstrument& envelope = s.instruments[s.cell_instrument[0][0][1] - 1];
    EXPECT_EQ(tone.columns.entries[8], c.tone_column);
    EXPECT_EQ(envelope.columns.entries[8], c.envelope_column) << envelope.name;
    EXPECT_EQ(tone.columns.entries[15], 64);
  }
}

TEST(ChipSounds, EverySampleStartsAtTheVolumeTablesEntry15) {
  const Bytes module = Pt3Builder().tempo(2).positions({0}).sample(1, tone_sample).pattern(
      0, "B1 04 D1 70 00", "B1 04 D0 00", "B1 04 D0 00").build();
  VolumeTable table = builtin_volume_table;
  table.entries[14] = 40;
  table.entries[15] = 50;
  constexpr std::size_t vol_field = 19;  // Vol in the 80-byte sample record
  for (const VolumeTable& volumes : {builtin_volume_table, table}) {
    SCOPED_TRACE("entry 15: " + std::to_string(volumes.entries[15]));
    const MemoryConversion conversion = convert_with_chip_sounds(module, volumes);
    ASSERT_FALSE(conversion.run.ended) << conversion.run.console;
    const ItModule layout = read_it_module(conversion.it_file);
    ASSERT_EQ(layout.smp_num, chip::bank_samples);
    for (const std::uint32_t offset : layout.sample_offsets)
      EXPECT_EQ(conversion.it_file.at(offset + vol_field), volumes.entries[15]) << "sample at " << offset;
  }
}

}  // namespace
}  // namespace kestro::testing
