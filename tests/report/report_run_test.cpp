// Whole reports written by the real binary, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "report/text_report.h"
#include "tests/report/capture.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

using namespace std::string_literals;

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Converted {
  RunResult run;
  std::string report;
};

// Converts `module` with a report in a fresh directory.
Converted convert_with_report(const Bytes& module) {
  ScratchDir dir;
  write_file(dir / "song.pt3", module);
  Converted result;
  result.run = run_kestro({"song.pt3", "song.it", "song.txt"}, dir.path());
  result.report = as_text(read_file(dir / "song.txt"));
  return result;
}

// The names in a folder: after a failed run, no output and no temporary file.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Lines the expectations repeat many times, built here by plain string
// work: "NN" from 00 to 99, then three digits.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string empty_rows(int from, int to) {
  std::string text;
  for (int r = from; r <= to; ++r) text += two_digits(r) + " | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n";
  return text;
}

// ProTracker form: title and author, loop marks, notes, envelope, noise and
// effects in the rows, samples 1, 2, 10 and 31, two ornaments.
Bytes pro_tracker_song() {
  return Pt3Builder()
      .title("Test song")
      .author("  Someone")
      .tempo(6)
      .positions({0, 1, 0})
      .loop(1)
      .pattern(0, "D1 CF 50 C0 00", "2F 61 D0 00", "B2 01 A0 4A 70 D0 00")
      .pattern(1, "01 DA 62 11 22 33 F3 3E 5A D0 00", "B1 03 D0 00", "D0 09 D0 04 D0 00")
      .sample(1, {0, {{0xC2, 0x4A, 0xFFFE}, {0x01, 0x90, 0x0010}}})
      .sample(2, {0, {}})
      .sample(10, {5, {{0x80, 0x2F, 0x8000}, {0x3E, 0x00, 0x0001}}})
      .sample(31, {0, {{0xC1, 0x75, 0xFFFF}}})
      .ornament(1, {2, {0, 5, 127, -128, -1}})
      .ornament(10, {3, {-12, 12, 0}})
      .build();
}

constexpr char pro_tracker_report[] =
    "Music: Test song\r\n"
    "   by:   Someone\r\n"
    "\r\n"
    "Editor: Pro Tracker 3.5\r\n"
    "Frequence table: Pro Tracker\r\n"
    "Tempo: 6\r\n"
    "\r\n"
    "Positions list\r\n"
    "\r\n"
    "00   00 hex (00 dec)\r\n"
    "01 * 01 hex (01 dec)\r\n"
    "02 * 00 hex (00 dec)\r\n"
    "\r\n"
    "Pattern 0 hex (0 dec)\r\n"
    "\r\n"
    "00 | .1A0 | .F | C-1 1..F .... | F-2 .... .... | G#3 .1A. ....\r\n"
    "01 | .... | .F | R-- .... .... | --- .... .... | --- .... ....\r\n"
    "\r\n"
    "Pattern 1 hex (1 dec)\r\n"
    "\r\n"
    "00 | .... | .. | F#2 A... 11122 | --- .... .... | --- .... ....\r\n"
    "01 | .... | .. | A#1 VF3. .... | --- .... .... | --- .... B..4\r\n"
    "02 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n"
    "\r\n"
    "Sample 1 (1 dec)\r\n"
    "\r\n"
    "00 * ++0 +0002 01 TNE ##########..... A\r\n"
    "01 * 000 -0016 00 --- ............... 0\r\n"
    "\r\n"
    "Sample 2 (2 dec)\r\n"
    "\r\n"
    "\r\n"
    "Sample A (10 dec)\r\n"
    "\r\n"
    "00   -0+ -32768 00 TNE ############### F\r\n"
    "01   000 -0001 31 TNE ............... 0\r\n"
    "\r\n"
    "Sample V (31 dec)\r\n"
    "\r\n"
    "00 * +++ +0001 00 -N- #####.......... 5\r\n"
    "\r\n"
    "Ornament 1 hex (1 dec)\r\n"
    "\r\n"
    "00   +00\r\n"
    "01   +05\r\n"
    "02 * +127\r\n"
    "03 * -128\r\n"
    "04 * -01\r\n"
    "\r\n"
    "Ornament A hex (10 dec)\r\n"
    "\r\n"
    "00   -12\r\n"
    "01   +12\r\n"
    "02   +00\r\n";

TEST(ReportRun, ProTrackerFormSamplesAndOrnaments) {
  const Converted c = convert_with_report(pro_tracker_song());
  EXPECT_EQ(c.run.exit_code, 0);
  EXPECT_EQ(c.run.after_banner(), converting("song.pt3") + "OK\n\n");
  EXPECT_EQ(c.report, pro_tracker_report);
}

// Vortex form whose 22 editor bytes hold a line break, a zero and a tab;
// header count 0 (256 positions), the end marker as the last one; a pattern
// of 102 rows.
Bytes vortex_song() {
  Bytes positions(256, 0);
  positions[1] = 5;  // pattern 1, the remainder dropped
  positions[255] = 255;
  return Pt3Builder()
      .header_text("Vortex Tracker II\r\n\0" "1\t"s)
      .title("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")
      .frequency_table(2)
      .position_bytes(positions, 0)
      .loop(254)
      .pattern(0, "B1 64 D0 B1 01 5D D0 00", "B1 65 D0 B1 01 3F D0 00", "B1 63 D0 B1 01 BF FF FF D0 B1 02 D0 00")
      .pattern(1, "D0 00", "D0 00", "D0 00")
      .build();
}

std::string vortex_report() {
  std::string text =
      "Music: ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\r\n"
      "   by: \r\n"
      "\r\n"
      "Editor: Vortex Tracker II\r\n\0" "1\t"
      "\r\n"
      "Frequence table: ASM or PSC\r\n"
      "Tempo: 3\r\n"
      "\r\n"
      "Positions list\r\n"
      "\r\n"
      "00   00 hex (00 dec)\r\n"
      "01   01 hex (01 dec)\r\n"s;
  for (int p = 2; p <= 253; ++p) text += two_digits(p) + "   00 hex (00 dec)\r\n";
  text +=
      "254 * 00 hex (00 dec)\r\n"
      "255 * 55 hex (85 dec)\r\n"
      "\r\n"
      "Pattern 0 hex (0 dec)\r\n"
      "\r\n";
  text += empty_rows(0, 98);
  text +=
      "99 | FFFF | .. | --- .... .... | --- .... .... | --- .E.. ....\r\n"
      "100 | .... | .. | C#2 .... .... | --- .... .... | --- .... ....\r\n"
      "101 | .... | 1F | --- .... .... | --- .... .... | --- .... ....\r\n"
      "\r\n"
      "Pattern 1 hex (1 dec)\r\n"
      "\r\n"
      "00 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n";
  return text;
}

TEST(ReportRun, VortexFormAllPositionsLongPattern) {
  const Converted c = convert_with_report(vortex_song());
  EXPECT_EQ(c.run.exit_code, 0);
  EXPECT_EQ(c.run.after_banner(), converting("song.pt3") + "OK\n\n");
  EXPECT_EQ(c.report, vortex_report());
}

TEST(ReportRun, FrequencyTableNames) {
  struct Case {
    std::uint8_t table;
    const char* name;
  } const cases[] = {{0, "Pro Tracker"}, {1, "Sound Tracker"}, {2, "ASM or PSC"}, {3, "Real Sound"},
                     {4, "unknown"},     {255, "unknown"}};
  for (const Case& t : cases) {
    const Converted c =
        convert_with_report(Pt3Builder().frequency_table(t.table).positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").build());
    EXPECT_EQ(c.run.exit_code, 0) << t.name;
    EXPECT_EQ(c.report,
              "Music: \r\n"
              "   by: \r\n"
              "\r\n"
              "Editor: Pro Tracker 3.5\r\n"
              "Frequence table: "s + t.name + "\r\n"
              "Tempo: 3\r\n"
              "\r\n"
              "Positions list\r\n"
              "\r\n"
              "00 * 00 hex (00 dec)\r\n"
              "\r\n"
              "Pattern 0 hex (0 dec)\r\n"
              "\r\n"
              "00 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n")
        << "table " << int(t.table);
  }
}

TEST(ReportRun, UnwritableTextFileNamesWrite) {
  ScratchDir dir;
  const Bytes module = pro_tracker_song();
  write_file(dir / "song.pt3", module);
  // A directory that does not exist: refused even to root. The IT module,
  // already written to its temporary file, is not put in place.
  const RunResult run = run_kestro({"song.pt3", "song.it", "missing/song.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.after_banner(), converting("song.pt3") + "\nCan't open file \"missing/song.txt\" for write!\n\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"song.pt3"});
}

// The report ends where it first reads outside the file; a heading is written
// before the data under it is read, so it is the last text. The writer is
// run in memory to see that text; the program's run then leaves neither the
// report nor the IT module, which was complete by then.
TEST(ReportRun, ReadOutsideTheFileEndsTheReportThere) {
  const std::string positions_heading =
      "Music: \r\n   by: \r\n\r\nEditor: Pro Tracker 3.5\r\nFrequence table: Pro Tracker\r\nTempo: 3\r\n\r\n"
      "Positions list\r\n\r\n";
  const std::string report_start = positions_heading +
                                   "00 * 00 hex (00 dec)\r\n\r\nPattern 0 hex (0 dec)\r\n\r\n"
                                   "00 | .... | .. | --- .... .... | --- .... .... | --- .... ....\r\n";
  struct Case {
    const char* name;
    Bytes module;
    std::string report;
  } const cases[] = {
      // 20 positions in a file of 216 bytes: the list runs on through the end
      // marker, the pattern table (209, 211, 213) and the streams (D0 00) to
      // the last byte, 215; position 15 lies outside.
      {"positions_past_the_end", Pt3Builder().position_bytes({0, 255}, 20).pattern(0, "D0 00", "D0 00", "D0 00").build(),
       positions_heading +
           "00 * 00 hex (00 dec)\r\n"
           "01 * 55 hex (85 dec)\r\n"
           "02 * 45 hex (69 dec)\r\n"
           "03 * 00 hex (00 dec)\r\n"
           "04 * 46 hex (70 dec)\r\n"
           "05 * 00 hex (00 dec)\r\n"
           "06 * 47 hex (71 dec)\r\n"
           "07 * 00 hex (00 dec)\r\n"
           "08 * 45 hex (69 dec)\r\n"
           "09 * 00 hex (00 dec)\r\n"
           "10 * 45 hex (69 dec)\r\n"
           "11 * 00 hex (00 dec)\r\n"
           "12 * 45 hex (69 dec)\r\n"
           "13 * 00 hex (00 dec)\r\n"
           "14 * 00 hex (00 dec)\r\n"},
      {"sample_offset_outside", Pt3Builder().positions({0}).pattern(0, "D0 00", "D0 00", "D0 00")
                                    .sample_offset(10, 60000).build(),
       report_start + "\r\nSample A (10 dec)\r\n\r\n"},
      // Two lines, the file cut after the first: 215 loop, 216 count, 217..220 line 0.
      {"sample_lines_past_the_end",
       Pt3Builder().positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").sample(1, {0, {{0, 0x0F, 0}, {0, 0, 0}}})
           .length(221).build(),
       report_start + "\r\nSample 1 (1 dec)\r\n\r\n00 * 000 +0000 00 TNE ############### F\r\n"},
      {"ornament_offset_outside",
       Pt3Builder().positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").ornament_offset(15, 0xFFFF).build(),
       report_start + "\r\nOrnament F hex (15 dec)\r\n\r\n"},
  };
  static auto image = std::make_unique<ModuleImage>();
  static auto order = std::make_unique<SongOrder>();
  static auto grid = std::make_unique<RowGrid>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile report;
    const CapturedRun written = capture_run([&] {
      load_module_from_memory(c.module.data(), c.module.size(), *image);
      build_song_order(*image, *order);
      write_module_report(report.get(), *image, *order, *grid);
    });
    EXPECT_EQ(written.console, bad_module_message);
    EXPECT_EQ(report.text(), c.report);

    ScratchDir dir;
    write_file(dir / "song.pt3", c.module);
    const RunResult run = run_kestro({"song.pt3", "song.it", "song.txt"}, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.after_banner(), converting("song.pt3") + bad_module_message);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"song.pt3"});
  }
}

// /dev/full takes writes into the stream's buffer and refuses them when the
// buffer goes out: at close for a short report (under 2 KB), in a write for a
// long one (over 12 KB, more than any stream buffer). The IT module, whole in
// its temporary file, is then not put in place.
TEST(ReportRun, FullDisk) {
  struct Case {
    const char* name;
    Bytes module;
    const char* message;
  } const cases[] = {
      {"short_report_fails_at_close", pro_tracker_song(), "\nClose error!\n\n"},
      {"long_report_fails_in_a_write", vortex_song(), "\nWrite error!\n\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir / "song.pt3", c.module);
    const RunResult run = run_kestro({"song.pt3", "song.it", "/dev/full"}, dir.path());
    EXPECT_EQ(run.exit_code, 1) << c.name;
    // To the Windows build under wine, /dev/full is a device, and it writes disk files only.
    EXPECT_EQ(run.after_banner(), converting("song.pt3") + (testing_windows_build()
                                                                 ? "\nCan't open file \"/dev/full\" for write!\n\n"
                                                                 : c.message))
        << c.name;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"song.pt3"}) << c.name;
  }
}

}  // namespace
}  // namespace kestro::testing
