// The program as a user meets it: a command line, the text after the banner,
// the exit code and the files left behind. Every case runs the real binary
// in a fresh scratch directory holding song.pt3 (unless the case says
// otherwise) and checks that the input is byte for byte unchanged afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/it_layout.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

// Expected in full and compared exactly, blank last line included. The usage cases end with exit
// code 1, while --help prints the same text with more after it and exits with 0.
const std::string usage =
    "Syntax: kestro.exe {options} pt3-file it-file {text-file}\n\n"
    "Options:\n\n"
    "/vN1,N2,...,N15 - define table for converting volume in patterns\n"
    "                  (each value from 0 to 64).\n"
    "/s              - add instruments and samples that sound like the AY chip.\n\n";
const std::string volume_error = "Error: incorrect volume table!\n\n";
// The three same-file refusals have no leading newline because they come straight after the
// banner, before any converting line. The open and write errors below start with one because they
// follow that line.
const std::string pt3_is_it = "Error: pt3-file=it-file!\n\n";
const std::string pt3_is_txt = "Error: pt3-file=txt-file!\n\n";
const std::string it_is_txt = "Error: it-file=txt-file!\n\n";
const std::string write_error = "\nWrite error!\n\n";
const std::string ok = "OK\n\n";

// `mode` is the word "read" or "write" as it appears in the message, and `path` is the argument as
// the user typed it, not a resolved path.
std::string cant_open(const std::string& path, const std::string& mode) {
  return "\nCan't open file \"" + path + "\" for " + mode + "!\n\n";
}

// A well-formed option with exactly fifteen values in range, so a case that uses it fails only for
// its other arguments. Some cases put it where a file name belongs, to show that it is then taken
// as one.
const std::string volumes_15 = "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";

// The common fixture: one position, pattern 0 with one decoded row (channel A:
// sample 2, volume 12, note 14), title "AB".
Bytes song_module() {
  // 0xD2 picks sample 2 and 0xCC sets volume 12. Volume 12 is what the volume table cases look at:
  // it takes the twelfth value of a "/v" list.
  return Pt3Builder().title("AB").tempo(3).positions({0}).pattern(0, "D2 CC 5D 00", "D0 00", "D0 00").build();
}

// Its IT module, laid out by hand; `volume` is the volume column value of PT3 volume 12.
Bytes song_it(std::uint8_t volume = 22) {
  // The offsets follow from the layout: a 192-byte header, 2 order bytes and one 4-byte pattern
  // offset put the message at 198, and its 18 bytes put the pattern at 216. A change to the title
  // or the orders moves them all.
  Bytes it = it_header_bytes({"AB", 2, 1, 3, 18, 198});
  append(it, {0, 255});
  append_le32(it, 216);
  append(it, it_song_message("AB", ""));
  // One packed IT row: 81 is channel 1 with a mask byte, 0F says that note, instrument, volume and
  // command follow, 19 02 are note and instrument, and the 00 at index 4 is filled in below. 02 00
  // is command B, a jump back to order 0, and the last 00 ends the row.
  Bytes row_0 = hex_bytes("81 0F 19 02 00 02 00 00");
  row_0[4] = volume;
  Bytes packed = row_0;
  // In a packed pattern a lone zero byte is an empty row, so these 31 and the row above make up
  // the 32 rows declared in the next step.
  append(packed, Bytes(31, 0));
  append(it, it_pattern_bytes(32, packed));
  return it;
}

// A plain module of a chosen file size, for trying both sides of the size limits: 16384 bytes
// convert, while 215 and 16385 are refused.
Bytes bytes_of_length(std::size_t length) {
  return Pt3Builder().positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").length(length).build();
}

// Exactly 216 bytes: the three channels share one stream right after the table.
Bytes smallest_module() {
  // The 201-byte header, two bytes of position list and one 6-byte pattern entry end at 209, where
  // the shared stream starts. Its two bytes, D0 and 00, are one row and the end mark.
  return Pt3Builder().positions({0}).pattern_offsets(0, 209, 209, 209).poke(209, 0xD0).poke(210, 0).length(216).build();
}

// Replaces every "{dir}" (5 characters), searching from the start again after each one. `dir` must
// therefore not contain "{dir}" itself, or the loop would not end.
std::string replace_dir(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

using DirStep = std::function<void(const fs::path&)>;

// Cases are written as positional lists, so the order of the fields matters and a case may stop
// early and take the defaults. To give `check` without `prepare`, a case has to spell out the
// module and an empty {} before it.
struct CliCase {
  const char* name;
  std::vector<std::string> args;  // "{dir}" stands for the scratch directory
  std::string output;             // after the banner; "{dir}" too
  int exit_code;
  Bytes module = song_module();   // written as song.pt3; empty: no song.pt3
  DirStep prepare = {};
  // Runs last, after the exit code, the output and the input file have been compared. Like
  // `prepare`, it is skipped when empty.
  DirStep check = {};
};

// symlink_status looks at the name itself and does not follow a link, so a dangling symlink left
// behind counts as present. A plain exists() on the path would miss it.
void expect_absent(const fs::path& dir, const char* name) { EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name; }

DirStep absent(const char* name) {
  return [name](const fs::path& dir) { expect_absent(dir, name); };
}

// The folder holds these names and nothing else: no output, no temporary file.
DirStep only_files(std::set<std::string> names) {
  // The names are compared as a set, so the order in which the directory is listed does not
  // matter, and a leftover file fails the case whatever it is called.
  return [names](const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, names);
  };
}

// The ASSERT leaves the lambda when the file is missing, so nothing tries to read it. The bytes
// are compared as hex text to make a mismatch readable in the failure message.
DirStep it_equals(const char* name, Bytes expected) {
  return [name, expected](const fs::path& dir) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(to_hex(read_file(dir / name)), to_hex(expected)) << name;
  };
}

// Sets up, runs and checks one case. It uses EXPECT throughout, so a wrong exit code does not hide
// a wrong output or a damaged input, and the trace names the case in each failure.
void run_case(const CliCase& c) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  const std::string root = dir.path().string();
  if (!c.module.empty()) write_file(dir / "song.pt3", c.module);
  // Has to come after song.pt3 is written, because some steps make a hard link to it, which needs
  // an existing file.
  if (c.prepare) c.prepare(dir.path());
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(replace_dir(arg, root));

  // The scratch directory is passed along so that relative names such as "song.it" and "./a.it"
  // refer to files in it.
  const RunResult result = run_kestro(args, dir.path());
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.after_banner(), replace_dir(c.output, root));
  if (!c.module.empty()) {
    // Checked after refused and failed runs too, which also catches an output written through a
    // symlink or hard link to the input.
    EXPECT_EQ(read_file(dir / "song.pt3"), c.module) << "the input was changed";
  }
  if (c.check) c.check(dir.path());
}

// A malformed volume option is reported ahead of a wrong number of files: "/v1,2" with one file
// gives the volume error, not the usage text. An option counts only before the file names, and
// "/var/..." is a path although it begins with "/v".
TEST(CommandLine, UsageAndVolumeOption) {
  // The twenty-digit value is 2^64 + 1, which would wrap to an acceptable 1 in 64-bit arithmetic,
  // so it must be refused as too large. In the case with signs and spaces, empty fields are
  // skipped, -0 counts as 0, the twelfth value is 64, and the sixteenth, 99, is ignored although
  // it is above 64.
  const CliCase cases[] = {
      {"no_arguments", {}, usage, 1},
      {"one_file", {"song.pt3"}, usage, 1},
      {"four_files", {"song.pt3", "a.it", "a.txt", "b"}, usage, 1},
      {"option_and_one_file", {volumes_15, "song.pt3"}, usage, 1},
      {"option_and_four_files", {volumes_15, "song.pt3", "a.it", "a.txt", "b"}, usage, 1},
      {"bare_option_alone", {"/v"}, volume_error, 1},
      {"bare_option_before_files", {"/v", "song.pt3", "song.it"}, volume_error, 1, song_module(), {}, absent("song.it")},
      {"fourteen_values", {"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14", "song.pt3", "song.it"}, volume_error, 1},
      {"value_65", {"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,65", "song.pt3", "song.it"}, volume_error, 1},
      {"value_minus_1", {"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,-1", "song.pt3", "song.it"}, volume_error, 1},
      {"twenty_digits", {"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,18446744073709551617", "song.pt3", "song.it"},
       volume_error, 1},
      {"bad_option_with_too_few_files", {"/v1,2", "song.pt3"}, volume_error, 1},
      {"capital_option_sets_the_table", {"/V0,0,0,0,0,0,0,0,0,0,0,40,0,0,0", "song.pt3", "song.it"},
       converting("song.pt3") + ok, 0, song_module(), {}, it_equals("song.it", song_it(40))},
      {"signs_spaces_and_commas", {"/v,,+0 1\t2,3,4,5,6,7,8,9,-0,64,13,14,15,99", "song.pt3", "song.it"},
       converting("song.pt3") + ok, 0, song_module(), {}, it_equals("song.it", song_it(64))},
      {"option_as_second_argument_is_a_file", {"missing.pt3", volumes_15},
       converting("missing.pt3") + cant_open("missing.pt3", "read"), 1},
      {"rooted_path_beginning_with_v", {"/var/kestro-missing/song.pt3", "song.it"},
       converting("/var/kestro-missing/song.pt3") + cant_open("/var/kestro-missing/song.pt3", "read"), 1},
  };
  for (const CliCase& c : cases) run_case(c);
}

// The IT module holds instruments (or none), and the note of the common
// fixture names instrument 1 with `volume` in its volume column.
DirStep chip_sounds_in(const char* name, int volume) {
  return [name, volume](const fs::path& dir) {
    // Reads the module back instead of comparing bytes, so these cases depend only on the
    // instrument and volume of the first entry. Without "/s" that entry names 2, the PT3 sample;
    // here it must name instrument 1.
    const ItModule it = read_it_module(read_file(dir / name));
    EXPECT_EQ(it.ins_num, 1);
    EXPECT_GT(it.smp_num, 1);
    const std::vector<ItEntry> entries = read_entries(it.patterns.at(0).packed);
    // Guards the entries[0] reads below: an empty pattern ends the check here with a failure.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].instrument, 1);
    EXPECT_EQ(entries[0].volume, volume);
  };
}

// --help and --version alone on the line end the run with exit code 0;
// beside other arguments each is a file name, as it always was.
TEST(CommandLine, HelpAndVersion) {
  const std::string help_more =
      "A failed run changes no file: the IT module and the report are written to\n"
      "temporary files beside them and put in place only once both are whole.\n"
      "See kestro(1) for the messages and the rules that protect your files.\n\n";
  // The temporary ScratchDir lives until the end of this full expression, so the directory is
  // still there while the program runs in it.
  const RunResult help = run_kestro({"--help"}, ScratchDir().path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output, expected_banner() + usage + help_more);
  const RunResult version = run_kestro({"--version"}, ScratchDir().path());
  EXPECT_EQ(version.exit_code, 0);
  // The version is printed without the banner, so the whole output is compared. The next check
  // ties the number to the one in the banner, and both have to change together.
  EXPECT_EQ(version.output, "kestro 1.01\n");
  EXPECT_NE(expected_banner().find("KESTRO 1.01"), std::string::npos) << "the banner shows the same version";

  // With "/s" in front, "--help" is no longer alone: it counts as the only file name, so the run
  // ends with the usage text and exit code 1.
  const CliCase cases[] = {
      {"help_before_a_file_is_a_file", {"--help", "song.it"}, converting("--help") + cant_open("--help", "read"), 1},
      {"version_as_the_it_file", {"song.pt3", "--version"}, converting("song.pt3") + ok, 0, song_module(), {},
       [](const fs::path& dir) { EXPECT_TRUE(fs::exists(dir / "--version")); }},
      {"help_after_an_option", {"/s", "--help"}, usage, 1},
  };
  for (const CliCase& c : cases) run_case(c);
}

// PT3 volume 12: 33 by the table "/s" takes without "/v" (22 without "/s"),
// 40 by the user's.
TEST(CommandLine, ChipSoundsOption) {
  // Only the twelfth value is set, so a volume of 40 in the result can come only from this table.
  // The cases give it before and after "/s" to show that the order does not matter and that the
  // user's table wins both times.
  const std::string volumes_40 = "/V0,0,0,0,0,0,0,0,0,0,0,40,0,0,0";
  // Each option is taken once: a repeated "/s" or "/v..." becomes the pt3-file. "/s" is matched
  // whole, so "/sx" is a file name, and a bare "/v" after it still gives the volume error, ahead
  // of the usage text.
  const CliCase cases[] = {
      {"lower_case", {"/s", "song.pt3", "song.it"}, converting("song.pt3") + ok, 0, song_module(), {},
       chip_sounds_in("song.it", 33)},
      {"upper_case_with_report", {"/S", "song.pt3", "song.it", "song.txt"}, converting("song.pt3") + ok, 0,
       song_module(), {}, chip_sounds_in("song.it", 33)},
      {"volume_option_first", {volumes_40, "/s", "song.pt3", "song.it"}, converting("song.pt3") + ok, 0, song_module(),
       {}, chip_sounds_in("song.it", 40)},
      {"chip_option_first", {"/s", volumes_40, "song.pt3", "song.it"}, converting("song.pt3") + ok, 0, song_module(),
       {}, chip_sounds_in("song.it", 40)},
      // The pt3-file is "/s", so the it-file is the module song.pt3: refused before anything is read.
      {"a_second_one_is_a_file", {"/s", "/s", "song.pt3", "song.it"}, "Error: it-file is a PT3 module!\n\n", 1},
      {"a_second_volume_option_is_a_file", {"/s", volumes_15, volumes_15, "song.it"},
       converting(volumes_15) + cant_open(volumes_15, "read"), 1},
      {"with_one_file", {"/s", "song.pt3"}, usage, 1},
      {"with_four_files", {"/s", volumes_15, "song.pt3", "a.it", "a.txt", "b"}, usage, 1},
      {"then_a_malformed_volume_option", {"/s", "/v"}, volume_error, 1},
      {"longer_is_a_file_name", {"/sx", "song.it"}, converting("/sx") + cant_open("/sx", "read"), 1},
  };
  for (const CliCase& c : cases) run_case(c);
}

// Names are the same file if they differ only in case, lead to the same path, or are links to one
// file. When all three names are equal, the pt3/it message is the one shown.
TEST(CommandLine, SameFileRefusals) {
  const DirStep nothing_written = [](const fs::path& dir) {
    for (const char* name : {"SONG.PT3", "a.it", "song.it", "SONG.IT"}) expect_absent(dir, name);
  };
  // A hard link cannot be recognised from its path, only from the file it names. In contrast, a.it
  // and ./a.it do not exist yet, so there the paths themselves must be matched. The "dot_dot" case
  // creates "dir" so that its path can be resolved on disk.
  const CliCase cases[] = {
      {"case_differs", {"song.pt3", "SONG.PT3"}, pt3_is_it, 1, song_module(), {}, nothing_written},
      {"all_three_equal", {"song.pt3", "song.pt3", "song.pt3"}, pt3_is_it, 1},
      {"pt3_is_txt", {"song.pt3", "song.it", "Song.Pt3"}, pt3_is_txt, 1, song_module(), {}, nothing_written},
      {"it_is_txt", {"song.pt3", "song.it", "SONG.IT"}, it_is_txt, 1, song_module(), {}, nothing_written},
      {"dot_slash", {"song.pt3", "./song.pt3"}, pt3_is_it, 1},
      {"dot_dot", {"song.pt3", "dir/../song.pt3"}, pt3_is_it, 1, song_module(),
       [](const fs::path& dir) { fs::create_directory(dir / "dir"); }},
      {"absolute_it_file", {"song.pt3", "{dir}/song.pt3"}, pt3_is_it, 1},
      {"absolute_pt3_file", {"{dir}/./song.pt3", "song.pt3"}, pt3_is_it, 1},
      {"symlink_to_the_input", {"song.pt3", "link.it"}, pt3_is_it, 1, song_module(),
       [](const fs::path& dir) { fs::create_symlink("song.pt3", dir / "link.it"); }},
      {"hard_link_to_the_input", {"song.pt3", "hard.it"}, pt3_is_it, 1, song_module(),
       [](const fs::path& dir) { fs::create_hard_link(dir / "song.pt3", dir / "hard.it"); }},
      {"text_file_links_to_the_input", {"song.pt3", "song.it", "link.txt"}, pt3_is_txt, 1, song_module(),
       [](const fs::path& dir) { fs::create_symlink("song.pt3", dir / "link.txt"); }, absent("song.it")},
      {"it_file_and_dot_slash_text_file", {"song.pt3", "a.it", "./a.it"}, it_is_txt, 1, song_module(), {},
       nothing_written},
  };
  for (const CliCase& c : cases) run_case(c);
}

// The existing 1000-byte file is longer than the new module, so bytes left over from it would
// break the comparison. Lengths 216 and 16384 and the 200 rows are the largest or smallest
// accepted values; MalformedModules tries the ones just beyond. In the 200-row case two streams
// have a single row, yet the pattern gets 200.
TEST(CommandLine, Conversions) {
  const CliCase cases[] = {
      {"converts", {"song.pt3", "song.it"}, converting("song.pt3") + ok, 0, song_module(), {},
       it_equals("song.it", song_it())},
      {"replaces_an_existing_it_file", {"song.pt3", "song.it"}, converting("song.pt3") + ok, 0, song_module(),
       [](const fs::path& dir) { write_file(dir / "song.it", Bytes(1000, 0xEE)); }, it_equals("song.it", song_it())},
      {"absolute_paths", {"{dir}/song.pt3", "{dir}/out.it"}, converting("{dir}/song.pt3") + ok, 0, song_module(), {},
       it_equals("out.it", song_it())},
      {"vortex_form", {"song.pt3", "song.it"}, converting("song.pt3") + ok, 0,
       Pt3Builder().vortex().positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").build()},
      {"text_file_named", {"song.pt3", "song.it", "song.txt"}, converting("song.pt3") + ok, 0, song_module(), {},
       it_equals("song.it", song_it())},
      {"length_216", {"song.pt3", "song.it"}, converting("song.pt3") + ok, 0, smallest_module()},
      {"length_16384", {"song.pt3", "song.it"}, converting("song.pt3") + ok, 0, bytes_of_length(16384)},
      {"200_stream_rows", {"song.pt3", "song.it"}, converting("song.pt3") + ok, 0,
       single_pattern_module("D0 00", "D0 00", repeat_hex("D0", 200) + " 00"), {},
       [](const fs::path& dir) { EXPECT_EQ(read_it_module(read_file(dir / "song.it")).patterns[0].rows, 200); }},
  };
  for (const CliCase& c : cases) run_case(c);
}

// The converting line comes first in each case, so these failures arise after the argument checks.
// A directory as input needs its own case because on Linux fopen can open one for reading and only
// the reads fail.
TEST(CommandLine, FilesThatCannotBeOpened) {
  const CliCase cases[] = {
      {"missing_input", {"missing.pt3", "song.it"}, converting("missing.pt3") + cant_open("missing.pt3", "read"), 1,
       song_module(), {}, absent("song.it")},
      {"input_is_a_directory", {"dir", "song.it"}, converting("dir") + cant_open("dir", "read"), 1, song_module(),
       [](const fs::path& dir) { fs::create_directory(dir / "dir"); }, absent("song.it")},
      {"it_file_in_a_missing_directory", {"song.pt3", "nowhere/song.it"},
       converting("song.pt3") + cant_open("nowhere/song.it", "write"), 1},
      {"it_file_through_a_regular_file", {"song.pt3", "song.pt3/song.it"},
       converting("song.pt3") + cant_open("song.pt3/song.it", "write"), 1},
      {"it_file_is_a_directory", {"song.pt3", "dir"}, converting("song.pt3") + cant_open("dir", "write"), 1,
       song_module(), [](const fs::path& dir) { fs::create_directory(dir / "dir"); }},
  };
  for (const CliCase& c : cases) run_case(c);
}

TEST(CommandLine, FullDisk) {
  // On Linux /dev/full can be opened but every write to it fails for lack of space, so the case
  // gets past opening and reaches the write error.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
  // To the Windows build under wine, /dev/full is a device, and it writes disk files only.
  run_case({"dev_full", {"song.pt3", "/dev/full"},
            converting("song.pt3") + (testing_windows_build() ? cant_open("/dev/full", "write") : write_error), 1});
}

// A module found malformed, before or part-way through its translation,
// leaves no IT module and no temporary file: until the run is whole it
// writes only to a temporary file, removed when the run fails (a partial
// IT module used to stay, and played as if it were the song).
TEST(CommandLine, MalformedModules) {
  // The converting line is printed before the module is judged, so it comes ahead of each refusal.
  const std::string refused = converting("song.pt3") + bad_module_message;
  const DirStep nothing_left = only_files({"song.pt3"});
  // Where the numbers come from: fifteen position bytes from offset 201 fill the file to 216 with
  // no end mark. In the last case B1 C7 makes the first row last 199 rows and B1 02 the next one
  // 2, which gives 201, one over the limit. The 201-row case also names a text file, so a leftover
  // report would fail it.
  const CliCase cases[] = {
      {"length_215", {"song.pt3", "song.it"}, refused, 1, bytes_of_length(215), {}, nothing_left},
      {"length_16385", {"song.pt3", "song.it"}, refused, 1, bytes_of_length(16385), {}, nothing_left},
      {"wrong_signature", {"song.pt3", "song.it"}, refused, 1,
       Pt3Builder().header_text("ProTracker 2.1 module").positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").build(),
       {}, nothing_left},
      {"positions_run_off_the_file", {"song.pt3", "song.it"}, refused, 1,
       Pt3Builder().position_bytes(Bytes(15, 0), 20).length(216).build(), {}, nothing_left},
      {"stream_offset_outside", {"song.pt3", "song.it"}, refused, 1,
       Pt3Builder().positions({0}).pattern_offsets(0, 0x3000, 0x3000, 0x3000).build(), {}, nothing_left},
      {"stream_runs_off_the_end", {"song.pt3", "song.it"}, refused, 1,
       single_pattern_module("D0 00", "D0 00", repeat_hex("D0", 12)), {}, nothing_left},
      {"tempo_0", {"song.pt3", "song.it"}, refused, 1,
       Pt3Builder().tempo(0).positions({0}).pattern(0, "D0 00", "D0 00", "D0 00").build(), {}, nothing_left},
      {"set_speed_0", {"song.pt3", "song.it"}, refused, 1, single_pattern_module("D0 00", "D0 00", "09 D0 00 00"), {},
       nothing_left},
      {"stream_ends_on_row_0", {"song.pt3", "song.it"}, refused, 1, single_pattern_module("00", "D0 00", "D0 00"), {},
       nothing_left},
      {"201_stream_rows", {"song.pt3", "song.it", "song.txt"}, refused, 1,
       single_pattern_module("D0 00", "D0 00", repeat_hex("D0", 201) + " 00"), {}, nothing_left},
      {"last_skip_past_200", {"song.pt3", "song.it"}, refused, 1,
       single_pattern_module("D0 00", "D0 00", "B1 C7 D0 B1 02 D0 00"), {}, nothing_left},
  };
  for (const CliCase& c : cases) run_case(c);
}

}  // namespace
}  // namespace kestro::testing
