// kestro-chip-measure end to end: the real converter on a small module beside
// a recording written here. Converted without /s the IT module holds no
// samples, so every frame the AY is heard must come out silent in the IT.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code;
  std::string output;
};

ProgramRun run_measure(const std::string& arguments) {
  const std::string command = std::string(KESTRO_CHIP_MEASURE) + " --kestro " + KESTRO_BINARY + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Six frames: channel A's tone heard at volume 15 in frames 0-3, silent after;
// B and C silent throughout.
std::string recording() {
  std::string text;
  for (int n = 0; n < 6; ++n)
    text += "F " + std::to_string(n) + (n < 4 ? " c2 01 00 00 00 00 00 3e 0f" : " c2 01 00 00 00 00 00 3e 00") +
            " 00 00 00 00 00 0\n";
  text += "END 6 0\nTABLES\nNOTES";
  for (int i = 0; i < 96; ++i) text += " 100";
  text += "\nVOLUMES";
  for (int i = 0; i < 256; ++i) text += " 0";
  return text + "\n";
}

class MeasureProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "real");
    fs::create_directories(dir_ / "ay-frames");
    write_file(dir_ / "real" / "song.pt3", single_pattern_module("B1 04 50 00", "B1 04 D0 00", "B1 04 D0 00"));
    write_file(dir_ / "real" / "unrecorded.pt3", single_pattern_module("50 00", "D0 00", "D0 00"));
    const std::string text = recording();
    write_file(dir_ / "ay-frames" / "song.txt.gz", Bytes(text.begin(), text.end()));  // read as plain text
  }
  ScratchDir dir_;
};

TEST_F(MeasureProgram, WithoutSamplesEveryHeardFrameIsSilentInTheIt) {
  const ProgramRun run = run_measure("--plain " + (dir_ / "real").string());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("1 module without an ay-frames recording, not measured"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nsong                 6"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Over 1 modules, 6 frames of 3 channels"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("tone pitch within 25 cents        0.0 % pooled,    0.0 % median module   of 4 tone frames"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("silent in the IT, AY heard     100.00 % pooled, 100.00 % median module   of 4 heard frames"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("sounding in the IT, AY silent    0.00 % pooled,   0.00 % median module   of 14 silent frames"),
            std::string::npos)
      << run.output;
  // Listening: no tick sounds like the chip's; the ceiling's chip sounds like
  // itself from either start.
  EXPECT_NE(run.output.find("  all (pooled)                        0.00    0.00    1.00         4\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("  the IT silent, the chip heard    100.00 % 100.00 %   0.00 %\n"), std::string::npos)
      << run.output;
}

TEST_F(MeasureProgram, PrintsEveryFrameOfOneChannel) {
  const ProgramRun run = run_measure("--plain --detail 1 --alignment " + (dir_ / "real" / "song.pt3").string());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("song, channel 1:"), std::string::npos) << run.output;
  // Frame 0: period 0x1C2 = 450, 246.3 Hz, tone on, volume 15, heard; nothing in the IT.
  EXPECT_NE(run.output.find("    0  1 |        450    246.3  T - -     0     0     0.0  15   yes    246.3 |          0.0 "
                            "-120.0 |        silent in IT\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("  offset +2: tone within 25 cents"), std::string::npos) << run.output;
}

// A TurboSound song whose chip 1 is silent and whose chip 2 plays a note on
// A, both recorded as the note: --chip 2 measures IT channels 4 to 6 against
// chip 2's recording (the note heard), the default channels 1 to 3 against
// chip 1's (silent in the IT where the recording is heard).
TEST_F(MeasureProgram, MeasuresEachChipOfATurboSoundSong) {
  fs::create_directories(dir_ / "ts" / "real");
  fs::create_directories(dir_ / "ts" / "ay-frames");
  fs::create_directories(dir_ / "ts" / "ay-frames-ts");
  const auto module = [](const char* a) {
    const SampleDef tone{0, {{0x01, 0x8F, 0}}};  // tone on, amplitude 15, no envelope
    return Pt3Builder().sample(1, tone).pattern(0, a, "B1 04 D0 00", "B1 04 D0 00").build();
  };
  write_file(dir_ / "ts" / "real" / "song.pt3", two_module_file(module("B1 04 D0 00"), module("B1 04 50 00")));
  const std::string text = recording();
  write_file(dir_ / "ts" / "ay-frames" / "song.txt.gz", Bytes(text.begin(), text.end()));
  write_file(dir_ / "ts" / "ay-frames-ts" / "song.chip2.txt.gz", Bytes(text.begin(), text.end()));
  const ProgramRun chip1 = run_measure((dir_ / "ts" / "real").string());
  const ProgramRun chip2 = run_measure("--chip 2 " + (dir_ / "ts" / "real").string());
  EXPECT_EQ(chip1.exit_code, 0) << chip1.output;
  EXPECT_EQ(chip2.exit_code, 0) << chip2.output;
  EXPECT_NE(chip1.output.find("silent in the IT, AY heard     100.00 % pooled"), std::string::npos) << chip1.output;
  EXPECT_NE(chip2.output.find("silent in the IT, AY heard       0.00 % pooled"), std::string::npos) << chip2.output;
  // The one-chip songs have no chip 2.
  const ProgramRun one_chip = run_measure("--chip 2 " + (dir_ / "real").string());
  EXPECT_EQ(one_chip.exit_code, 1);
  EXPECT_NE(one_chip.output.find("2 modules without an ay-frames recording"), std::string::npos) << one_chip.output;
}

TEST_F(MeasureProgram, SaysWhatItCouldNotMeasure) {
  const ProgramRun no_recording = run_measure("--plain " + (dir_ / "real" / "unrecorded.pt3").string());
  EXPECT_EQ(no_recording.exit_code, 1);
  EXPECT_NE(no_recording.output.find("no module with an ay-frames recording"), std::string::npos) << no_recording.output;

  const ProgramRun bad_converter = run_measure("--plain --kestro /nonexistent " + (dir_ / "real").string());
  EXPECT_EQ(bad_converter.exit_code, 1);
  // -1 when it cannot be started; 127 from the child under valgrind.
  EXPECT_NE(bad_converter.output.find("song           not measured: kestro exit code "), std::string::npos)
      << bad_converter.output;

  const ProgramRun bad_option = run_measure("--detail 4");
  EXPECT_EQ(bad_option.exit_code, 2);
  EXPECT_NE(bad_option.output.find("Usage: kestro-chip-measure"), std::string::npos) << bad_option.output;
}

}  // namespace
}  // namespace kestro::testing
