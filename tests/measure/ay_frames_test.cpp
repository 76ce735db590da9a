// The ay-frames reader: a small recording written here (plain and gzip),
// every way a file can be wrong, and the corpus's own recordings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "measure/ay_frames.h"
#include "tests/support/run_binary.h"

namespace kestro::measure {
namespace {

namespace fs = std::filesystem;

// Each value gets a leading space and nothing follows the last, so numbers(3, 1) is " 1 1 1" and
// can be appended straight to a keyword such as NOTES; the caller adds the newline.
std::string numbers(int count, int value) {
  std::string s;
  for (int i = 0; i < count; ++i) s += " " + std::to_string(value);
  return s;
}

// Two frames: the second restarts the envelope with shape 0x0E.
std::string recording_text(const std::string& end = "END 2 1") {
  // An F line holds the frame's index, R0 to R13 as hex bytes, then the w13 flag. END is a
  // parameter so that a test can make it disagree with the two frames above it.
  return "F 0 c2 00 61 01 00 00 00 38 0f 0a 00 00 00 00 0\n"
         "F 1 c2 00 61 01 00 00 1f 38 1f 0a 00 10 00 0e 1\n" +
         end + "\nTABLES\nNOTES" + numbers(96, 3106) + "\nVOLUMES" + numbers(256, 15) + "\n";
}

TEST(AyFrames, ReadsFramesEndAndTables) {
  AyRecording r;
  std::string error;
  ASSERT_TRUE(parse_ay_frames(recording_text(), "small", r, error)) << error;
  // Stops the test here on a wrong count, since the checks below index both frames.
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.end_frames, 2);
  EXPECT_EQ(r.loop_position, 1);
  EXPECT_EQ(r.frames[0].r[0], 0xC2);
  EXPECT_EQ(r.frames[0].r[2], 0x61);
  EXPECT_EQ(r.frames[0].r[7], 0x38);
  EXPECT_FALSE(r.frames[0].r13_written);
  EXPECT_EQ(r.frames[1].r[6], 0x1F);
  EXPECT_EQ(r.frames[1].r[8], 0x1F);
  EXPECT_EQ(r.frames[1].r[12], 0x00);
  EXPECT_EQ(r.frames[1].r[13], 0x0E);
  EXPECT_TRUE(r.frames[1].r13_written);
  // The last entry of each table is checked, which shows that the reader got to the end of all 96
  // and 256 values. These are decimal, unlike the registers.
  EXPECT_EQ(r.notes[95], 3106);
  EXPECT_EQ(r.volumes[15][15], 15);
}

TEST(AyFrames, ReadsGzipAndPlainFiles) {
  testing::ScratchDir dir;
  const std::string text = recording_text();
  gzFile gz = gzopen((dir / "song.txt.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  // Closing flushes the compressed data and writes the gzip trailer; without it the file read back
  // below could be incomplete.
  gzclose(gz);
  testing::write_file(dir / "song.txt", testing::Bytes(text.begin(), text.end()));
  for (const char* name : {"song.txt.gz", "song.txt"}) {
    AyRecording r;
    std::string error;
    EXPECT_TRUE(read_ay_frames((dir / name).string(), r, error)) << name << ": " << error;
    EXPECT_EQ(r.frames.size(), 2u) << name;
  }
  AyRecording r;
  std::string error;
  // A file that does not exist must give false and an error that names it.
  EXPECT_FALSE(read_ay_frames((dir / "absent.txt.gz").string(), r, error));
  EXPECT_NE(error.find("absent.txt.gz: cannot open"), std::string::npos) << error;
}

TEST(AyFrames, RefusesMalformedRecordingsSayingWhere) {
  struct BadCase {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::string good = recording_text();
  // Valid tables without an END line, so cases can place them before or after it.
  const std::string tables = "TABLES\nNOTES" + numbers(96, 1) + "\nVOLUMES" + numbers(256, 1) + "\n";
  const BadCase cases[] = {
      {"frame count differs", recording_text("END 3 0"), "small:3: END's frame count"},
      {"no END", "F 0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0\n", "small:1: no END line"},
      {"no tables", "END 0 0\n", "no NOTES and VOLUMES"},
      {"frames out of order", "F 1 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0\n", "small:1: frames out of order"},
      {"a register short", "F 0 00 00 00 00 00 00 00 00 00 00 00 00 00 0\n", "small:1: a frame line"},
      {"register not hex", "F 0 0g 00 00 00 00 00 00 00 00 00 00 00 00 00 0\n", "bad register value"},
      {"register too large", "F 0 100 00 00 00 00 00 00 00 00 00 00 00 00 00 0\n", "bad register value"},
      {"w13 of 2", "F 0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2\n", "w13 is 0 or 1"},
      {"frame after END", "END 0 0\nF 0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0\n", "small:2: frame after END"},
      {"notes short", "END 0 0\nTABLES\nNOTES 1 2 3\n", "NOTES holds 96 values"},
      {"volume above 15", "END 0 0\nTABLES\nNOTES" + numbers(96, 1) + "\nVOLUMES" + numbers(256, 16), "bad value in VOLUMES"},
      {"tables before END", tables + "END 0 0\n", "small:1: TABLES before END"},
      {"unknown line", "END 0 0\n" + tables + "X 1\n", "small:5: unknown line 'X'"},
  };
  for (const BadCase& c : cases) {
    // Fresh for each case, so a message left by the previous one cannot satisfy the search.
    AyRecording r;
    std::string error;
    EXPECT_FALSE(parse_ay_frames(c.text, "small", r, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

// Every recording beside the corpus reads, frame count as END says.
TEST(AyFrames, ReadsTheCorpusRecordings) {
  const fs::path frames = fs::path(KESTRO_CORPUS_DIR).parent_path() / "ay-frames";
  if (!fs::is_directory(frames)) GTEST_SKIP() << "no ay-frames recordings at " << frames;
  int read = 0;
  // Entries are not filtered: whatever lies directly in this directory must read as a recording.
  for (const auto& entry : fs::directory_iterator(frames)) {
    AyRecording r;
    std::string error;
    EXPECT_TRUE(read_ay_frames(entry.path().string(), r, error)) << error;
    EXPECT_GT(r.frames.size(), 0u) << entry.path();
    ++read;
  }
  // A missing directory skips the test, but one that exists and is empty fails here instead of
  // passing with nothing read.
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace kestro::measure
