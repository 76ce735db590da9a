// The IT files kestro writes, opened by two real IT readers, libopenmpt and
// libxmp: what they report must be what the PT3 module holds. The expected
// side comes from the decoded grid (expected_song.h); the readers' own
// numbering is turned into IT terms in reader_views.cpp, and the places
// where they differ from each other are pinned by the ReaderDifferences
// tests below and listed in docs/it-readers.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

#include "tests/readers/expected_song.h"
#include "tests/readers/reader_views.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"
#include "tests/support/scratch_dir.h"

namespace kestro::testing {
namespace {

// A channel stream from its stream rows, closed by the 0x00 that ends it.
std::string stream(std::initializer_list<std::string_view> rows) {
  std::string text;
  for (std::string_view row : rows) (text += row) += ' ';
  return text + "00";
}

// ---- The module set -------------------------------------------------------

// Every effect translation and every carry rule, every volume and the
// sample forms. Pattern 0 has 40 rows; pattern 1, the last position's, has 20
// decoded rows with channel A running 4 rows further than channel C.
Bytes effects_module() {
  return Pt3Builder()
      .title("Effects and their carries: all 9")
      .author("kestro reader tests")
      .tempo(3)
      .positions({0, 1})
      .loop(0)
      .pattern(0,
               stream({"D1 CF 01 60 01 FF 00",   // 0: E with 255 → DF
                       "D0", "D0",               // 1, 2: E00 carried
                       "61",                     // 3: a note ends the carry
                       "01 D0 00 10 00",         // 4: slide without delay: nothing
                       "D0",                     // 5
                       "01 D0 02 00 00",         // 6: slide without step: nothing
                       "01 62 03 30 00",         // 7: note and E30 in one cell
                       "D0",                     // 8: E00
                       "01 D0 03 F0 FF",         // 9: step −16: F10 ends E, starts F
                       "D0",                     // 10: F00
                       "01 D0 03 00 FF",         // 11: step −256: F00 written, carries
                       "D0",                     // 12: F00
                       "01 D0 01 10 FF",         // 13: step −240: F DF
                       "03 D0 05",               // 14: sample offset, F00 carried over it
                       "04 D0 03",               // 15: ornament offset, F00
                       "08 D0 01 05 00",         // 16: envelope slide up, F00
                       "08 D0 01 FB FF",         // 17: envelope slide down, F00
                       "02 63 01 AA BB F0 00",   // 18: note and G F0 (kept above 223)
                       "D0",                     // 19: G00
                       "02 D0 00 00 00 05 00",   // 20: portamento without delay: nothing
                       "02 D0 02 00 00 00 00",   // 21: portamento without step: nothing
                       "05 64 01 0F",            // 22: note and I1F
                       "D0",                     // 23: I00
                       "05 D0 00 0F",            // 24: tremor 0F: nothing, ends the carry
                       "05 D0 01 00",            // 25: I10
                       "05 D0 0C 0C",            // 26: ICC
                       "C0",                     // 27: release: note cut, ends the carry
                       "D5 C1 65"}),             // 28: sample 5, volume 1
               stream({"D2 C1 50",               // 0: lowest note, volume 1
                       "C2 AF",                  // 1: highest note
                       "C3 D0", "C4 25 51",      // 2, 3: noise is not written
                       "C5 10 1E 52",            // 4: envelope off, sample byte 1E → 15
                       "C6 11 12 34 FE 53",      // 5: envelope, sample byte FE → 127
                       "C7 F1 40 54",            // 6: ornament, sample byte 40 → 32
                       "C8 B5 00 10 55", "C9 EF 56", "CA 42 57", "CB B0 58",
                       "CC D0", "CD D0", "CE D0", "CF D0",
                       "B1 19 C0"}),             // 15: release, then 25 rows on to 40
               stream({"B1 0A 01 70 01 05 00",   // 0: E05, carried over the empty rows
                       "D0", "D0",               // 10, 20: still E00
                       "71"}))                   // 30: the note ends it; 40 rows
      .pattern(1,
               stream({"01 60 01 20 00",         // 0: E20, carried to row 19
                       "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0",
                       "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0",
                       "61"}),                   // 23: past channel C's rows
               stream({"B1 13 D0", "05 D0 02 02"}),  // 19: I22
               stream({"B1 13 D0", "B1 01 D0"}))     // 20 rows: the jump takes C's slot
      .build();
}

// Set speed: two channels at once (C's value wins), with all three command
// slots taken on a last decoded row (the break, and in the closing copy the
// jump, go to channel 5), and speeds carried from pattern to pattern.
Bytes speed_module() {
  return Pt3Builder()
      .title("Speed")
      .author("kestro")
      .tempo(6)
      .positions({0, 1, 2, 1})
      .loop(2)
      .pattern(0,
               stream({"60", "09 D0 03",            // 1: speed 3 in A ...
                       "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0", "D0",
                       "01 D0 01 04 00", "D0",      // 13: E04, carried
                       "09 D0 04"}),                // 15: speed 4 over A's carry
               stream({"B1 0E D0", "B1 01 05 D0 01 01", "D0"}),           // 14: I11, 15: I00
               stream({"D0", "B1 0E 09 D0 05",                            // 1: ... and 5 in C
                       "B1 01 02 D0 01 00 00 10 00"}))                    // 15: G10; 16 rows
      .pattern(1,
               stream({"B1 08 09 D0 02", "09 D0 08",                      // 0: speed 2, 8: speed 8
                       "B1 0F 01 60 01 01 00",                            // 16: E01, carried
                       "B1 01 09 D0 07"}),                                // 31: speed 7
               stream({"B1 1F 05 D0 01 05", "D0"}),                       // 0: I15, carried
               stream({"B1 1F 02 70 01 00 00 22 00", "B1 01 D0"}))        // 0: G22; 32 rows
      .pattern(2,
               stream({"B1 30 09 60 0C"}),                                // 0: speed 12
               stream({"B1 18 D0", "09 D0 01"}),                          // 24: speed 1
               stream({"B1 30 D0"}))                                      // 48 rows
      .build();
}

// The typical road: positions 0, 1, 0 with loop 1, a one-row pattern and a
// pattern of 31 rows whose break finds channel A's slot taken.
Bytes short_module() {
  return Pt3Builder()
      .title("AB")
      .tempo(3)
      .positions({0, 1, 0})
      .loop(1)
      .pattern(0, stream({"D1 CC 60"}), stream({"D0"}), stream({"D0"}))
      .pattern(1, stream({"01 60 01 03 00", "B1 1E D0"}), stream({"D0"}), stream({"B1 1F D0"}))
      .build();
}

// Patterns of 65, 128 and 200 rows, notes, carries and speeds past row 64.
Bytes long_module() {
  return Pt3Builder()
      .title("  Long patterns: 65, 128 + 200")  // the 25th character is a space
      .author("kestro")
      .tempo(2)
      .positions({0, 1, 2, 1})
      .loop(0)
      .pattern(0, stream({"B1 40 60", "B1 01 01 61 01 07 00"}),   // 64: note and E07
               stream({"B1 20 D2 C7 62", "09 D0 04"}),            // 32: speed 4
               stream({"B1 40 D0", "B1 01 D0"}))                  // 65 rows
      .pattern(1, stream({"B1 64 63", "B1 1C 01 64 02 11 00"}),   // 100: E11 to the end
               stream({"B1 7F 05 D0 04 04"}),                     // 0: I44 to the end
               stream({"B1 7F D0", "B1 01 05 D0 03 03"}))         // 127: I33; 128 rows
      .pattern(2, stream({"B1 C7 60", "B1 01 09 61 03"}),         // 199: speed 3
               stream({"B1 96 D0", "01 62 01 05 00"}),            // 150: E05 to the end
               stream({"B1 C8 D0"}))                              // 200 rows
      .build();
}

// Positions 2, 0: pattern 1 is not played, so its pointer is 0; empty
// title and author.
Bytes gap_module() {
  return Pt3Builder()
      .tempo(1)
      .positions({2, 0})
      .loop(1)
      .pattern(0, stream({"D0", "D0", "D0"}), stream({"D0"}), stream({"D0", "D0", "D0"}))
      .pattern(2, stream({"B1 02 60"}), stream({"D0"}), stream({"B1 02 D0"}))
      .build();
}

// 256 positions, as many as PT3 and IT hold: the order list has no room
// for the end marker, and the song must still end at the closing copy's jump.
Bytes full_module() {
  std::vector<int> positions(256);
  for (int i = 0; i < 256; ++i) positions[static_cast<std::size_t>(i)] = i % 3;
  return Pt3Builder()
      .tempo(1)
      .positions(positions)
      .loop(3)
      .pattern(0, stream({"B1 02 60"}), stream({"D0"}), stream({"D0"}))
      .pattern(1, stream({"D0"}), stream({"B1 02 61"}), stream({"D0"}))
      .pattern(2, stream({"D0"}), stream({"D0"}), stream({"B1 02 62"}))
      .build();
}

std::filesystem::path demo_module_path() { return std::filesystem::path(KESTRO_SOURCE_DIR) / "demo" / "demo.pt3"; }

Bytes demo_module() {
  // The demo ships with the project; its absence is a fault, not a reason to skip.
  if (!std::filesystem::exists(demo_module_path()))
    throw std::runtime_error("the demo module " + demo_module_path().string() + " is missing");
  return read_file(demo_module_path());
}

// The table "/s" takes without "/v" (base/volume_table.h), as an option.
constexpr char chip_sounds_volume_option[] = "/v1,1,1,2,3,4,7,8,14,19,25,33,41,52,64";
constexpr char custom_volume_option[] = "/v1,3,5,7,9,11,13,15,17,19,21,23,25,27,64";
constexpr VolumeEntries custom_volumes = {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 64};

struct ModuleCase {
  const char* name;
  std::function<Bytes()> module;
  const char* volume_option;  // nullptr: the built-in table
  VolumeEntries volumes;
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

const ModuleCase module_set[] = {
    {"effects", effects_module, nullptr, default_volumes},
    {"effects_volume_option", effects_module, custom_volume_option, custom_volumes},
    {"speed", speed_module, nullptr, default_volumes},
    {"short", short_module, nullptr, default_volumes},
    {"long", long_module, nullptr, default_volumes},
    {"gap", gap_module, nullptr, default_volumes},
    {"full_256_positions", full_module, nullptr, default_volumes},
    {"demo", demo_module, nullptr, default_volumes},
};

// ---- Conversion -----------------------------------------------------------

// scripts/test.sh runs every test binary under valgrind too; the corpus
// passes take a sample of the modules there.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
bool under_valgrind() { return RUNNING_ON_VALGRIND != 0; }
#else
bool under_valgrind() { return false; }
#endif

Bytes convert(const Bytes& pt3, const char* volume_option, bool chip_sounds = false) {
  ScratchDir dir;
  write_file(dir / "song.pt3", pt3);
  std::vector<std::string> args;
  if (chip_sounds) args.emplace_back("/s");
  if (volume_option) args.emplace_back(volume_option);
  args.insert(args.end(), {"song.pt3", "song.it"});
  const RunResult run = run_kestro(args, dir.path());
  if (run.exit_code != 0) throw std::runtime_error("kestro failed: " + run.after_banner());
  return read_file(dir / "song.it");
}

// Both readers cut the spaces at the end of the Song Name (a 25-character
// cut can end in one); spaces at its start stay.
std::string title_as_shown(std::string title) {
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

std::string lf_lines(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

std::string dump(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

// Every cell that the reader reports otherwise than the model, named by
// pattern, row and channel. A pattern the file does not hold reads as empty.
std::vector<std::string> cell_faults(const ExpectedSong& expected, const ReaderView& view) {
  std::vector<std::string> faults;
  if (view.cells.size() != expected.patterns.size()) {
    faults.push_back(std::to_string(view.cells.size()) + " patterns, expected " +
                     std::to_string(expected.patterns.size()));
    return faults;
  }
  for (std::size_t p = 0; p < expected.patterns.size(); ++p) {
    const ExpectedPattern& want = expected.patterns[p];
    const std::vector<ItRow>& seen = view.cells[p];
    for (std::size_t r = 0; r < seen.size(); ++r)
      for (std::size_t c = 0; c < it_channels_used; ++c) {
        const ItCell expected_cell = want.written && r < want.cells.size() ? want.cells[r][c] : ItCell{};
        if (seen[r][c] == expected_cell) continue;
        faults.push_back("pattern " + std::to_string(p) + " row " + std::to_string(r) + " channel " +
                         std::to_string(c + 1) + ": reads " + describe(seen[r][c]) + ", expected " +
                         describe(expected_cell));
      }
  }
  return faults;
}

// The order list without its end marker, as libopenmpt lists it; libxmp
// lists every OrdNum entry, the 255 included.
std::vector<int> orders_as_listed(const ExpectedSong& expected, const ReaderView& view) {
  if (view.reader == "libxmp" || expected.orders.back() != it_order_end) return expected.orders;
  return {expected.orders.begin(), expected.orders.end() - 1};
}

// Every pattern's rows; a pattern pointer of 0 is, by the IT format, an
// empty pattern of 64 rows, and both readers report it so.
std::vector<int> pattern_rows(const ExpectedSong& expected) {
  constexpr int rows_of_missing_pattern = 64;
  std::vector<int> rows;
  for (const ExpectedPattern& p : expected.patterns) rows.push_back(p.written ? p.rows : rows_of_missing_pattern);
  return rows;
}

// The first few faults tell the story.
std::string first_faults(const std::vector<std::string>& faults) {
  std::vector<std::string> shown(faults.begin(), faults.begin() + static_cast<long>(std::min<std::size_t>(faults.size(), 20)));
  return dump(shown);
}

// libopenmpt times the song once through, the jump back to the loop
// position ending it, to the microsecond; libxmp times its first sequence
// in whole milliseconds.
constexpr double openmpt_time_tolerance = 1e-6;
constexpr double xmp_time_tolerance = 0.0015;

class ConvertedModule : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    const Bytes pt3 = GetParam().module();
    expected = expected_song(pt3, GetParam().volumes);
    it = convert(pt3, GetParam().volume_option);
    readers = {read_with_openmpt(it), read_with_xmp(it)};
  }
  ExpectedSong expected;
  Bytes it;
  std::vector<ReaderView> readers;
};

TEST_P(ConvertedModule, BothReadersLoadItAndLibopenmptLogsNothing) {
  for (const ReaderView& view : readers) {
    EXPECT_TRUE(view.loaded) << view.reader;
    EXPECT_EQ(view.load_error, "") << view.reader;
  }
  EXPECT_TRUE(readers[0].log.empty()) << "libopenmpt logged:" << dump(readers[0].log);
}

TEST_P(ConvertedModule, SongFieldsAsBothReadersReportThem) {
  // The Song Name field itself (offset 4, 26 bytes) keeps any space at its
  // end that the readers cut.
  constexpr std::size_t song_name_at = 4, song_name_size = 26;
  const auto name = it.begin() + song_name_at;
  EXPECT_EQ(std::string(name, std::find(name, name + song_name_size, 0)), expected.title);
  // Both readers hand the message back with LF where IT stores a CR.
  for (const ReaderView& view : readers) {
    SCOPED_TRACE(view.reader);
    ASSERT_TRUE(view.loaded);
    EXPECT_EQ(view.title, title_as_shown(expected.title));
    EXPECT_EQ(view.message, lf_lines(expected.message));
    EXPECT_EQ(view.initial_speed, expected.initial_speed);
  }
}

TEST_P(ConvertedModule, OrderListAsBothReadersReportIt) {
  // The two readers differ over the end marker: libopenmpt leaves it out.
  const std::size_t end_marker = expected.orders.back() == it_order_end ? 1 : 0;
  EXPECT_EQ(readers[0].orders.size() + end_marker, expected.orders.size());
  EXPECT_EQ(readers[1].orders.size(), expected.orders.size());
  for (const ReaderView& view : readers) EXPECT_EQ(view.orders, orders_as_listed(expected, view)) << view.reader;
}

TEST_P(ConvertedModule, PatternsAndRowCountsAsBothReadersReportThem) {
  for (const ReaderView& view : readers) EXPECT_EQ(view.pattern_rows, pattern_rows(expected)) << view.reader;
}

TEST_P(ConvertedModule, EveryCellAsBothReadersReportIt) {
  for (const ReaderView& view : readers) {
    const std::vector<std::string> faults = cell_faults(expected, view);
    EXPECT_TRUE(faults.empty()) << view.reader << ": " << faults.size() << " cells differ:" << first_faults(faults);
  }
}

TEST_P(ConvertedModule, PlayingTimeIsWhatThePt3SongImplies) {
  EXPECT_NEAR(readers[0].duration_seconds, expected.duration_seconds, openmpt_time_tolerance)
      << "libopenmpt, " << expected.played_ticks << " ticks expected";
  EXPECT_NEAR(readers[1].duration_seconds, expected.duration_seconds, xmp_time_tolerance)
      << "libxmp, " << expected.played_ticks << " ticks expected";
}

INSTANTIATE_TEST_SUITE_P(ModuleSet, ConvertedModule, ::testing::ValuesIn(module_set),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

// ---- With chip sounds (/s) --------------------------------------------------

// The same songs with the chip's instruments and samples: the patterns are
// those written without /s but for the instrument column (every note names
// one of the module's instruments), the volume a note states, a cut where
// the chip's note falls silent without a note of its own, and on/off
// switching (tremor) that runs on into a pattern from the one before; on/off
// with an off time of 0 is no tremor but a cut (^^^ or SCx) where the chip
// falls silent.
// Each module is converted and read once for all three cases (under
// valgrind every conversion is a traced run of the binary).
struct ChipSoundsViews {
  Bytes chip_it;
  std::vector<ReaderView> plain, chip;
  MikmodView mikmod;
  ModplugView modplug, modplug_plain;
};

const ChipSoundsViews& chip_sounds_views(const ModuleCase& c) {
  static std::map<std::string, ChipSoundsViews> views;
  auto found = views.find(c.name);
  if (found != views.end()) return found->second;
  ChipSoundsViews v;
  const Bytes pt3 = c.module();
  // Without "/v", "/s" takes a table of its own: the plain module to compare
  // with is converted with the same one.
  const Bytes plain_it = convert(pt3, c.volume_option ? c.volume_option : chip_sounds_volume_option);
  v.chip_it = convert(pt3, c.volume_option, true);
  v.plain = {read_with_openmpt(plain_it), read_with_xmp(plain_it)};
  v.chip = {read_with_openmpt(v.chip_it), read_with_xmp(v.chip_it)};
  v.mikmod = read_with_mikmod(v.chip_it);
  v.modplug = read_with_modplug(v.chip_it);
  v.modplug_plain = read_with_modplug(plain_it);
  return views.emplace(c.name, std::move(v)).first->second;
}

class ChipSoundsModule : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    const ChipSoundsViews& v = chip_sounds_views(GetParam());
    chip_it = v.chip_it;
    plain = v.plain;
    chip = v.chip;
    mikmod = v.mikmod;
    modplug = v.modplug;
    modplug_plain = v.modplug_plain;
    instruments = chip_it[34] | chip_it[35] << 8;
  }
  Bytes chip_it;
  std::vector<ReaderView> plain, chip;
  MikmodView mikmod;
  ModplugView modplug, modplug_plain;
  int instruments = 0;
};

TEST_P(ChipSoundsModule, AllThreeReadersLoadItLibopenmptAndLibxmpWithoutAWord) {
  for (const ReaderView& view : chip) {
    EXPECT_TRUE(view.loaded) << view.reader;
    EXPECT_EQ(view.load_error, "") << view.reader;
  }
  EXPECT_TRUE(chip[0].log.empty()) << "libopenmpt logged:" << dump(chip[0].log);
  ASSERT_TRUE(mikmod.loaded) << "libmikmod: " << mikmod.load_error;
  EXPECT_EQ(mikmod.instruments, instruments);
  EXPECT_GE(instruments, 1);
}

// libmodplug loads the module only with the chip sounds, all its
// instruments and samples.
TEST_P(ChipSoundsModule, LibmodplugLoadsItWithItsInstrumentsAndNotWithout) {
  ASSERT_TRUE(modplug.loaded);
  EXPECT_EQ(modplug.instruments, instruments);
  EXPECT_EQ(modplug.samples, chip_it[36] | chip_it[37] << 8);
  EXPECT_FALSE(modplug_plain.loaded);
}

TEST_P(ChipSoundsModule, CellsAreThoseWithoutButForInstrumentsVolumesCutsTremorAndSlides) {
  for (std::size_t v = 0; v < chip.size(); ++v) {
    SCOPED_TRACE(chip[v].reader);
    ASSERT_EQ(chip[v].cells.size(), plain[v].cells.size());
    std::vector<std::string> faults;
    for (std::size_t p = 0; p < chip[v].cells.size(); ++p) {
      ASSERT_EQ(chip[v].cells[p].size(), plain[v].cells[p].size());
      int plain_tremor[it_channels_used] = {};  // the tremor parameter in force without /s
      for (std::size_t r = 0; r < chip[v].cells[p].size(); ++r)
        for (std::size_t c = 0; c < it_channels_used; ++c) {
          const ItCell& with = chip[v].cells[p][r][c];
          const ItCell& without = plain[v].cells[p][r][c];
          if (without.command == 'I' && without.value != 0) plain_tremor[c] = without.value;
          const bool no_off_time = without.command == 'I' && (plain_tremor[c] & 0x0F) == 0;
          const bool note = with.note >= 0 && with.note < 120;
          const bool cut = with.note == it_note_cut && without.note == it_no_note;
          const bool tremor = with.command == 'I' && without.command == 0;
          // A row may restate tremor with one phase's length changed, where PT3
          // restarts its switching, or the usual value on the row after.
          const bool retimed = with.command == 'I' && without.command == 'I' && with.value != 0 &&
                               ((with.value & 0xF0) == (plain_tremor[c] & 0xF0) ||
                                (with.value & 0x0F) == (plain_tremor[c] & 0x0F));
          const bool cut_tick = with.command == 'S' && (with.value & 0xF0) == 0xC0 && (without.command == 0 || no_off_time);
          const bool no_tremor = with.command == 0 && no_off_time;
          // Slides follow the chip's period steps row by row: another amount,
          // a row's slide left out, or one where the chip's slide runs on.
          const auto is_slide = [](int command) { return command == 'E' || command == 'F' || command == 'G'; };
          const bool slide = (is_slide(with.command) || with.command == 0) &&
                             (is_slide(without.command) || without.command == 0);
          const bool same_else = (with.note == without.note || cut) &&
                                 ((with.command == without.command && with.value == without.value) || tremor ||
                                  retimed || cut_tick || no_tremor || slide);
          const bool instrument_ok = note ? with.instrument >= 1 && with.instrument <= instruments : with.instrument == 0;
          // Without "/v" a volume is written on the levels of the instrument
          // sounding, never as 0.
          const bool own_levels = GetParam().volume_option == nullptr && with.volume != it_no_volume &&
                                  without.volume != it_no_volume && with.volume >= 1;
          const bool volume_ok = with.volume == without.volume || (note && without.volume == it_no_volume) || own_levels;
          if (same_else && instrument_ok && volume_ok) continue;
          faults.push_back("pattern " + std::to_string(p) + " row " + std::to_string(r) + " channel " +
                           std::to_string(c + 1) + ": " + describe(with) + " against " + describe(without));
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " cells differ:" << first_faults(faults);
  }
}

TEST_P(ChipSoundsModule, PlaysExactlyAsLongAsWithout) {
  EXPECT_NEAR(chip[0].duration_seconds, plain[0].duration_seconds, openmpt_time_tolerance);
  EXPECT_NEAR(chip[1].duration_seconds, plain[1].duration_seconds, xmp_time_tolerance);
  // libmikmod counts its time in 1/1024 s and stops a tick after the end.
  constexpr double mikmod_tolerance = 0.021;
  EXPECT_NEAR(mikmod.duration_seconds, plain[0].duration_seconds, mikmod_tolerance) << "libmikmod";
  // libmodplug's length is in whole seconds.
  EXPECT_NEAR(modplug.duration_seconds, plain[0].duration_seconds, 0.5) << "libmodplug";
}

INSTANTIATE_TEST_SUITE_P(ModuleSet, ChipSoundsModule, ::testing::ValuesIn(module_set),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

// The built-in table turns PT3 volumes 1 and 2 into IT volume 0; the chip
// plays them, so without "/v" "/s" writes them as volume 1. With "/v" the
// table is the user's (the effects_volume_option case above).
TEST(ChipSoundsVolumes, WithoutAVolumeOptionNoVolumeColumnIsSilent) {
  const Bytes pt3 = effects_module();
  const auto silent_cells = [](const Bytes& it) {
    int silent = 0;
    for (const auto& pattern : read_with_openmpt(it).cells)
      for (const auto& row : pattern)
        for (const ItCell& cell : row) silent += cell.volume == 0;
    return silent;
  };
  EXPECT_GT(silent_cells(convert(pt3, nullptr)), 0);
  EXPECT_EQ(silent_cells(convert(pt3, nullptr, true)), 0);
}

// ---- Where the readers differ ---------------------------------------------

// The same IT cell in each reader's own figures: what reader_views.cpp turns
// back into IT terms.
struct RawCase {
  const char* what;
  Bytes (*module)();
  int pattern, row, channel;
  int openmpt_note;
  int openmpt_volume_effect;  // 1: set volume
  int openmpt_volume;
  const char* openmpt_effect;
  int openmpt_value;
  int xmp_note, xmp_volume, xmp_effect, xmp_value;
};

const RawCase raw_cases[] = {
    // IT note 12 (C-1, the lowest PT3 note) and volume column 0: both readers
    // count notes from 1; libxmp adds 1 to the volume so that 0 means none.
    {"lowest note, volume 0", effects_module, 0, 0, 1, 13, 1, 0, "", 0, 13, 1, 0x00, 0},
    {"highest note, volume 0", effects_module, 0, 1, 1, 108, 1, 0, "", 0, 108, 1, 0x00, 0},
    {"volume 64", effects_module, 0, 14, 1, 0, 1, 64, "", 0, 0, 65, 0x00, 0},
    // Note cut: IT's 254 for libopenmpt, XMP_KEY_CUT (0x82) for libxmp.
    {"note cut", effects_module, 0, 27, 0, 254, 0, 0, "", 0, 0x82, 0, 0x00, 0},
    // Effects: letters for libopenmpt, libxmp's own effect numbers.
    {"E", effects_module, 0, 0, 0, 29, 1, 64, "E", 0xDF, 29, 65, 0x02, 0xDF},
    {"F", effects_module, 0, 9, 0, 0, 0, 0, "F", 0x10, 0, 0, 0x01, 0x10},
    {"F00 carried", effects_module, 0, 10, 0, 0, 0, 0, "F", 0x00, 0, 0, 0x01, 0x00},
    {"G", effects_module, 0, 18, 0, 32, 0, 0, "G", 0xF0, 32, 0, 0x03, 0xF0},
    {"I", effects_module, 0, 25, 0, 0, 0, 0, "I", 0x10, 0, 0, 0x1D, 0x10},
    {"B", effects_module, 1, 19, 2, 0, 0, 0, "B", 0, 0, 0, 0x0B, 0},
    {"A", speed_module, 0, 1, 3, 0, 0, 0, "A", 5, 0, 0, 0xA3, 5},
    {"C in channel 5", speed_module, 0, 15, 4, 0, 0, 0, "C", 0, 0, 0, 0x8E, 0},
    {"B in channel 5", speed_module, 3, 31, 4, 0, 0, 0, "B", 2, 0, 0, 0x0B, 2},
};

TEST(ReaderDifferences, EachReaderNumbersTheSameCellItsOwnWay) {
  for (const RawCase& c : raw_cases) {
    SCOPED_TRACE(c.what);
    const Bytes it = convert(c.module(), nullptr);
    const OpenmptRawCell o = openmpt_raw_cell(it, c.pattern, c.row, c.channel);
    EXPECT_EQ(o.note, c.openmpt_note);
    EXPECT_EQ(o.volume_effect, c.openmpt_volume_effect);
    EXPECT_EQ(o.volume, c.openmpt_volume);
    EXPECT_EQ(o.effect_letter, c.openmpt_effect);
    EXPECT_EQ(o.value, c.openmpt_value);
    const XmpRawCell x = xmp_raw_cell(it, c.pattern, c.row, c.channel);
    EXPECT_EQ(x.note, c.xmp_note);
    EXPECT_EQ(x.volume, c.xmp_volume);
    EXPECT_EQ(x.effect, c.xmp_effect);
    EXPECT_EQ(x.value, c.xmp_value);
    EXPECT_EQ(x.second_effect, 0);
  }
}

// libxmp's pattern, track and row arrays are indexed only within the counts
// it gives: a cell it does not hold fails the case with a message.
TEST(ReaderDifferences, ACellLibxmpDoesNotHoldFailsInsteadOfCrashing) {
  const Bytes it = convert(short_module(), nullptr);
  for (const auto& [pattern, row, channel] : {std::tuple{99, 0, 0}, std::tuple{0, 5000, 0}, std::tuple{0, 0, 70},
                                              std::tuple{-1, 0, 0}}) {
    EXPECT_THROW(xmp_raw_cell(it, pattern, row, channel), std::runtime_error) << pattern << " " << row << " " << channel;
  }
}

TEST(ReaderDifferences, SpecialClaimsAnEditHistoryThatBothReadersPassOver) {
  // Special 0x0007 sets bit 1, "edit history embedded", whose 16-bit count
  // would follow the pointer table. The file has none: the two bytes there
  // are the message's "Mu", a count of 30029 entries reaching far past the
  // file. libopenmpt drops a history that would run into the data; libxmp
  // does not read it. Both find the message whole.
  const Bytes it = convert(short_module(), nullptr);
  const int special = it[46] | it[47] << 8;
  EXPECT_EQ(special, 0x0007);
  const std::size_t message_offset = it[56] | it[57] << 8 | it[58] << 16 | static_cast<std::size_t>(it[59]) << 24;
  ASSERT_LT(message_offset + 2, it.size());
  EXPECT_EQ(it[message_offset], 'M');
  EXPECT_EQ(it[message_offset + 1], 'u');
  for (const ReaderView& view : {read_with_openmpt(it), read_with_xmp(it)}) {
    EXPECT_EQ(view.message, "Music: AB\n   by: ") << view.reader;
    EXPECT_TRUE(view.log.empty()) << view.reader << dump(view.log);
  }
}

}  // namespace
}  // namespace kestro::testing


namespace kestro::testing {
namespace {

// ---- Real modules ---------------------------------------------------------

// The real PT3 modules of the shared corpus (not part of the repository):
// every one that converts must load cleanly in both readers, read cell for
// cell as its decoded grid says and play as long as the PT3 song. Skipped
// when the corpus folder is absent, as in a fresh clone.
TEST(CorpusModules, BothReadersSeeWhatTheDecodedGridHolds) {
  const std::filesystem::path corpus = KESTRO_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int converted = 0;
  for (const std::filesystem::path& module : pt3_files_in(corpus)) {
    SCOPED_TRACE(module.filename().string());
    const Bytes pt3 = read_file(module);
    ScratchDir dir;
    write_file(dir / "song.pt3", pt3);
    if (run_kestro({"song.pt3", "song.it"}, dir.path()).exit_code != 0) continue;  // refused: the e2e tests' concern
    std::string refusal;
    if (read_song(pt3, refusal)->layout.form != one_chip) continue;  // both chips: turbosound_readers_test.cpp
    ++converted;
    const Bytes it = read_file(dir / "song.it");
    const ExpectedSong expected = expected_song(pt3, default_volumes);
    for (const ReaderView& view : {read_with_openmpt(it), read_with_xmp(it)}) {
      ASSERT_TRUE(view.loaded) << view.reader << ": " << view.load_error;
      EXPECT_TRUE(view.log.empty()) << view.reader << " logged:" << dump(view.log);
      EXPECT_EQ(view.title, title_as_shown(expected.title)) << view.reader;
      EXPECT_EQ(view.message, lf_lines(expected.message)) << view.reader;
      EXPECT_EQ(view.initial_speed, expected.initial_speed) << view.reader;
      EXPECT_EQ(view.orders, orders_as_listed(expected, view)) << view.reader;
      EXPECT_EQ(view.pattern_rows, pattern_rows(expected)) << view.reader;
      const std::vector<std::string> faults = cell_faults(expected, view);
      EXPECT_TRUE(faults.empty()) << view.reader << ": " << faults.size() << " cells differ:" << first_faults(faults);
      EXPECT_NEAR(view.duration_seconds, expected.duration_seconds,
                  view.reader == "libxmp" ? xmp_time_tolerance : openmpt_time_tolerance)
          << view.reader;
    }
  }
  EXPECT_GT(converted, 0) << "no corpus module converted";
}

// Every real module with the chip sounds: libopenmpt loads it without a
// word, libxmp, libmikmod and libmodplug load it (libmodplug none without
// /s), and libopenmpt and libxmp play it as long as without /s. (libmikmod's own timing differs on a few modules
// without any /s cause: it caps speeds above 127 and ignores some jumps.)
// Under valgrind one module in eight.
TEST(CorpusModules, WithChipSoundsAllThreeReadersLoadThemAndTheyPlayAsLong) {
  const std::filesystem::path corpus = KESTRO_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const std::vector<std::filesystem::path> modules = pt3_files_in(corpus);
  const std::size_t step = under_valgrind() ? 8 : 1;
  int converted = 0;
  for (std::size_t m = 0; m < modules.size(); m += step) {
    SCOPED_TRACE(modules[m].filename().string());
    const Bytes pt3 = read_file(modules[m]);
    const MemoryConversion plain = convert_in_memory(pt3);
    if (plain.run.ended) continue;  // refused: the e2e tests' concern
    const MemoryConversion chip = convert_with_chip_sounds(pt3);
    ASSERT_FALSE(chip.run.ended) << chip.run.console;
    ++converted;
    const ReaderView with[] = {read_with_openmpt(chip.it_file), read_with_xmp(chip.it_file)};
    const ReaderView without[] = {read_with_openmpt(plain.it_file), read_with_xmp(plain.it_file)};
    for (int v = 0; v < 2; ++v) {
      ASSERT_TRUE(with[v].loaded) << with[v].reader;
      EXPECT_EQ(with[v].load_error, "") << with[v].reader;
      EXPECT_NEAR(with[v].duration_seconds, without[v].duration_seconds,
                  v == 1 ? xmp_time_tolerance : openmpt_time_tolerance)
          << with[v].reader;
    }
    EXPECT_TRUE(with[0].log.empty()) << "libopenmpt logged:" << dump(with[0].log);
    EXPECT_TRUE(mikmod_loads(chip.it_file));
    const ModplugView modplug = read_with_modplug(chip.it_file);
    EXPECT_TRUE(modplug.loaded);
    EXPECT_LE(modplug.instruments, 99);
    EXPECT_LE(modplug.samples, 99);
    EXPECT_FALSE(read_with_modplug(plain.it_file).loaded);
  }
  EXPECT_GT(converted, 0) << "no corpus module converted";
}

}  // namespace
}  // namespace kestro::testing
