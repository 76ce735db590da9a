// The frame-by-frame PT3 player: a worked example by hand, and every frame a
// real PT3 player wrote to the AY chip for the corpus modules (skipped when
// the recordings are absent).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chip/pt3_player.h"
#include "measure/ay_frames.h"
#include "pt3/module_image.h"
#include "pt3/song_order.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

struct Song {
  std::unique_ptr<ModuleImage> image = std::make_unique<ModuleImage>();
  std::unique_ptr<SongOrder> order = std::make_unique<SongOrder>();
};

Song load(const Bytes& module) {
  Song song;
  const CapturedRun run = capture_run([&] {
    load_module_from_memory(module.data(), module.size(), *song.image);
    build_song_order(*song.image, *song.order);
  });
  if (run.ended) throw std::runtime_error("module refused: " + run.console);
  return song;
}

std::vector<chip::AyFrame> play(const Song& song, int frames) {
  chip::PlayerState player{};
  chip::start_player(*song.image, *song.order, player);
  std::vector<chip::AyFrame> out(static_cast<std::size_t>(frames));
  for (auto& frame : out) chip::play_frame(*song.image, *song.order, player, frame);
  return out;
}

// Version 5, table 0, tempo 3: ornament 1 (0, +12) over a three-line sample,
// volume 12, player note 48, then a release.
TEST(Pt3Player, WorkedExampleFrameByFrame) {
  const Bytes module = Pt3Builder()
                           .tempo(3)
                           .positions({0})
                           .pattern(0, "B1 01 F1 02 CC 80 D0 C0 D0 00", "D0 D0 D0 D0 00", "D0 D0 D0 D0 00")
                           .sample(1, {2, {{0x01, 0x8F, 0}, {0x01, 0x8D, 2}, {0x01, 0x8A, 0}}})
                           .ornament(1, {0, {0, 12}})
                           .build();
  const Song song = load(module);
  const auto frames = play(song, 13);
  struct Expected {
    int r0, r7, r8;
  };
  const Expected expected[] = {{194, 0x08, 12}, {99, 0x08, 10}, {194, 0x08, 8}, {97, 0x08, 8}, {194, 0x08, 8},
                               {97, 0x08, 8},   {97, 0x00, 0},  {97, 0x00, 0},  {97, 0x00, 0}, {97, 0x00, 0},
                               {97, 0x00, 0},   {97, 0x00, 0},  {194, 0x08, 12}};
  for (int f = 0; f < 13; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(frames[f].r[0], expected[f].r0);
    EXPECT_EQ(frames[f].r[1], 0);
    EXPECT_EQ(frames[f].r[7], expected[f].r7);
    EXPECT_EQ(frames[f].r[8], expected[f].r8);
    EXPECT_EQ(frames[f].r[9], 0);
  }
}

TEST(Pt3Player, NoteAndVolumeTablesByVersionAndTable) {
  struct Case {
    const char* name;
    std::uint8_t version_char, table;
    int note;
    std::uint16_t period;
  };
  const Case cases[] = {
      {"table 0 old", '3', 0, 0, 3105},  {"table 0 new", '4', 0, 0, 3106},  {"table 1", '5', 1, 95, 15},
      {"table 2 old", '3', 2, 95, 14},   {"table 2 new", '7', 2, 95, 13},   {"table 3 new", '5', 3, 0, 3290},
      {"table 3 old note 43", '3', 3, 43, 275}, {"table 3 new note 43", '5', 3, 43, 274},
      {"byte 99 = 4 plays table 3", '5', 4, 1, 3106}, {"no digit: version 6", 'r', 2, 0, 3344},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Song song = load(Pt3Builder().frequency_table(c.table).poke(13, c.version_char).build());
    EXPECT_EQ(chip::note_period(chip::tuning_of(*song.image), c.note), c.period);
  }
  const Song old_volumes = load(Pt3Builder().poke(13, '4').build());
  const Song new_volumes = load(Pt3Builder().poke(13, '5').build());
  EXPECT_EQ(chip::volume_level(chip::tuning_of(*old_volumes.image), 8, 1), 0);
  EXPECT_EQ(chip::volume_level(chip::tuning_of(*new_volumes.image), 8, 1), 1);
  EXPECT_EQ(chip::volume_level(chip::tuning_of(*old_volumes.image), 2, 11), 2);
  EXPECT_EQ(chip::volume_level(chip::tuning_of(*new_volumes.image), 2, 11), 1);
  EXPECT_EQ(chip::volume_level(chip::tuning_of(*new_volumes.image), 15, 7), 7);
  EXPECT_EQ(chip::volume_level(chip::tuning_of(*old_volumes.image), 1, 7), 0);
}

// ---- The recordings --------------------------------------------------------

// Under valgrind (scripts/test.sh runs every test binary so) the comparison
// takes the first frames of each module only: the memory checks need no more.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
bool under_valgrind() { return RUNNING_ON_VALGRIND != 0; }
#else
bool under_valgrind() { return false; }
#endif
constexpr int frames_under_valgrind = 500;

// Every register of every frame, for every module whose first pattern the
// players agree on (byte 98 a space: no TurboSound pattern rule).
TEST(Pt3Player, ReproducesTheRecordedRegistersOfTheCorpus) {
  const fs::path recordings = KESTRO_AY_FRAMES_DIR;
  const fs::path corpus = KESTRO_CORPUS_DIR;
  if (!fs::is_directory(recordings) || !fs::is_directory(corpus))
    GTEST_SKIP() << "no AY recordings at " << recordings << " or no corpus at " << corpus;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(recordings)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = name.substr(0, name.find('.'));
    const Bytes module = read_file(corpus / (stem + ".pt3"));
    if (module.size() > 98 && module[98] != ' ') continue;
    SCOPED_TRACE(stem);
    measure::AyRecording recording;
    std::string error;
    ASSERT_TRUE(measure::read_ay_frames(entry.path().string(), recording, error)) << error;
    ASSERT_EQ(recording.frames.size(), static_cast<std::size_t>(recording.end_frames));
    const int count = under_valgrind() ? std::min(recording.end_frames, frames_under_valgrind) : recording.end_frames;
    const Song song = load(module);
    const auto frames = play(song, count);
    int first_bad = -1;
    for (int f = 0; f < count && first_bad < 0; ++f) {
      const auto& want = recording.frames[static_cast<std::size_t>(f)];
      const auto& got = frames[static_cast<std::size_t>(f)];
      for (int r = 0; r < 14; ++r) {
        if (want.r[r] != got.r[r]) first_bad = f;
      }
      if (want.r13_written != got.r13_written) first_bad = f;
    }
    if (first_bad >= 0) {
      const auto& want = recording.frames[static_cast<std::size_t>(first_bad)];
      const auto& got = frames[static_cast<std::size_t>(first_bad)];
      std::string text;
      for (int r = 0; r < 14; ++r) text += " " + std::to_string(want.r[r]) + "/" + std::to_string(got.r[r]);
      ADD_FAILURE() << "frame " << first_bad << " (recorded/played):" << text << " w13 " << want.r13_written << "/"
                    << got.r13_written;
    }
    ++compared;
  }
  EXPECT_GT(compared, 90);
}

}  // namespace
}  // namespace kestro::testing
