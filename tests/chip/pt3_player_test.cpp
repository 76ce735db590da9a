// The frame-by-frame PT3 player: a worked example by hand, and every frame a
// real PT3 player wrote to the AY chip for the corpus modules (skipped when
// the recordings are absent).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chip/pt3_player.h"
#include "measure/ay_frames.h"
#include "pt3/module_image.h"
#include "pt3/song_order.h"
#include "pt3/turbosound.h"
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

std::unique_ptr<ReadSong> load_both(const Bytes& bytes) {
  std::string refusal;
  auto song = read_song(bytes, refusal);
  if (!refusal.empty()) throw std::runtime_error("file refused: " + refusal);
  return song;
}

// Both chips' frames, chip 1's then chip 2's.
std::array<std::vector<chip::AyFrame>, 2> play_both(const ReadSong& song, int frames) {
  chip::TwoChipSong chips{};
  chips.layout = song.layout;
  for (int c = 0; c < turbosound_chips; ++c) {
    const int module = song.layout.form == shared_module ? 0 : c;
    chips.modules[c] = &song.images[module];
    chips.orders[c] = &song.orders[module];
  }
  auto player = std::make_unique<chip::TwoChipPlayer>();
  chip::start_two_chips(chips, *player);
  std::array<std::vector<chip::AyFrame>, 2> out;
  for (auto& chip : out) chip.resize(static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    chip::AyFrame both[turbosound_chips];
    chip::play_two_chip_frame(chips, *player, both);
    out[0][static_cast<std::size_t>(f)] = both[0];
    out[1][static_cast<std::size_t>(f)] = both[1];
  }
  return out;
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

// ---- Both chips --------------------------------------------------------------

// Channel A's tone period, frame by frame, on each chip.
void expect_periods(const std::array<std::vector<chip::AyFrame>, 2>& frames, const std::vector<int> (&notes)[2],
                    const chip::TuningChoice& tuning) {
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(frames[c].size(), notes[c].size());
    for (std::size_t f = 0; f < notes[c].size(); ++f) {
      const int period = frames[c][f].r[0] | (frames[c][f].r[1] & 0x0F) << 8;
      EXPECT_EQ(period, chip::note_period(tuning, notes[c][f])) << "chip " << c + 1 << ", frame " << f;
    }
  }
}

// One shared module, B = 4: chip 2 plays patterns 3 and 2 where chip 1 plays
// 0 and 1. Both chips set the tempo on the first row (2 and 4): chip 2's
// wins for both; chip 1's alone (3, at position 1) holds for both too.
TEST(Pt3Player, SharedModuleMirrorsPatternsUnderOneSpeed) {
  const char* quiet = "D0 D0 00";
  const Bytes module = Pt3Builder()
                           .version('7')
                           .turbosound_base(4)
                           .sample(1, {0, {{0x00, 0x8F, 0}}})
                           .positions({0, 1})
                           .pattern(0, "09 50 02 5C 00", quiet, quiet)
                           .pattern(1, "09 68 03 6C 00", quiet, quiet)
                           .pattern(2, "70 74 00", quiet, quiet)
                           .pattern(3, "09 54 04 60 00", quiet, quiet)
                           .build();
  const auto song = load_both(module);
  ASSERT_EQ(song->layout.form, shared_module);
  const std::vector<int> notes[2] = {{0, 0, 0, 0, 12, 12, 12, 12, 24, 24, 24, 28, 28, 28},
                                     {4, 4, 4, 4, 16, 16, 16, 16, 32, 32, 32, 36, 36, 36}};
  expect_periods(play_both(*song, 14), notes, chip::tuning_of(song->images[0]));
}

// Two modules: each chip its own tempo, positions and loop.
TEST(Pt3Player, TwoModulesPlayIndependently) {
  const char* quiet = "D0 D0 00";
  const Bytes first =
      Pt3Builder().tempo(3).sample(1, {0, {{0x00, 0x8F, 0}}}).positions({0}).pattern(0, "50 5C 00", quiet, quiet).build();
  const Bytes second = Pt3Builder()
                           .tempo(2)
                           .sample(1, {0, {{0x00, 0x8F, 0}}})
                           .positions({0, 1})
                           .loop(1)
                           .pattern(0, "54 00", quiet, quiet)
                           .pattern(1, "60 64 00", quiet, quiet)
                           .build();
  const auto song = load_both(two_module_file(first, second));
  ASSERT_EQ(song->layout.form, two_modules);
  const std::vector<int> notes[2] = {{0, 0, 0, 12, 12, 12, 0, 0, 0, 12}, {4, 4, 16, 16, 20, 20, 16, 16, 20, 20}};
  expect_periods(play_both(*song, 10), notes, chip::tuning_of(song->images[0]));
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

// The first frame whose registers (or R13 write) differ, told as a failure.
void expect_same_frames(const measure::AyRecording& recording, const std::vector<chip::AyFrame>& frames,
                        const std::string& what) {
  const std::size_t count = std::min(recording.frames.size(), frames.size());
  for (std::size_t f = 0; f < count; ++f) {
    const auto& want = recording.frames[f];
    const auto& got = frames[f];
    bool same = want.r13_written == got.r13_written;
    for (int r = 0; r < 14; ++r) same = same && want.r[r] == got.r[r];
    if (same) continue;
    std::string text;
    for (int r = 0; r < 14; ++r) text += " " + std::to_string(want.r[r]) + "/" + std::to_string(got.r[r]);
    ADD_FAILURE() << what << ": frame " << f << " (recorded/played):" << text << " w13 " << want.r13_written << "/"
                  << got.r13_written;
    return;
  }
}

measure::AyRecording read_recording(const fs::path& path) {
  measure::AyRecording recording;
  std::string error;
  if (!measure::read_ay_frames(path.string(), recording, error)) ADD_FAILURE() << error;
  EXPECT_EQ(recording.frames.size(), static_cast<std::size_t>(recording.end_frames)) << path;
  return recording;
}

int frames_to_compare(const measure::AyRecording& recording) {
  return under_valgrind() ? std::min(recording.end_frames, frames_under_valgrind) : recording.end_frames;
}

// Every register of every frame, for every module, played as one chip. A
// shared TurboSound module (byte 98 not a space) plays its listed patterns
// on the one chip: its `single` recording. (Its ay-frames recording comes
// from a player that applies chip 2's pattern rule to the first position.)
TEST(Pt3Player, ReproducesTheRecordedRegistersOfTheCorpus) {
  const fs::path recordings = KESTRO_AY_FRAMES_DIR;
  const fs::path two_chip_recordings = KESTRO_AY_FRAMES_TS_DIR;
  const fs::path corpus = KESTRO_CORPUS_DIR;
  if (!fs::is_directory(recordings) || !fs::is_directory(two_chip_recordings) || !fs::is_directory(corpus))
    GTEST_SKIP() << "no AY recordings at " << recordings << " or " << two_chip_recordings << ", or no corpus at "
                 << corpus;
  int compared = 0;
  int single = 0;
  for (const auto& entry : fs::directory_iterator(recordings)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = name.substr(0, name.find('.'));
    const Bytes module = read_file(corpus / (stem + ".pt3"));
    SCOPED_TRACE(stem);
    fs::path path = entry.path();
    if (module.size() > 98 && module[98] != ' ') {
      path = two_chip_recordings / (stem + ".single.txt.gz");
      ++single;
    }
    const measure::AyRecording recording = read_recording(path);
    expect_same_frames(recording, play(load(module), frames_to_compare(recording)), path.filename().string());
    ++compared;
  }
  EXPECT_GT(compared, 90);
  EXPECT_EQ(single, 3);
}

// ---- Both chips of the TurboSound modules -----------------------------------

// Both chips' registers frame by frame, for every TurboSound module of the
// corpus: chip 1 of a two-module file is its ay-frames recording, chip 1 of
// a shared module its `chip1` recording; chip 2 always `chip2`.
TEST(Pt3Player, ReproducesBothChipsOfTheTurboSoundModules) {
  const fs::path recordings = KESTRO_AY_FRAMES_DIR;
  const fs::path two_chip_recordings = KESTRO_AY_FRAMES_TS_DIR;
  const fs::path corpus = KESTRO_CORPUS_DIR;
  if (!fs::is_directory(recordings) || !fs::is_directory(two_chip_recordings) || !fs::is_directory(corpus))
    GTEST_SKIP() << "no AY recordings at " << recordings << " or " << two_chip_recordings << ", or no corpus at "
                 << corpus;
  const std::string suffix = ".chip2.txt.gz";
  int forms[3] = {};
  for (const auto& entry : fs::directory_iterator(two_chip_recordings)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string stem = name.substr(0, name.find('.'));
    SCOPED_TRACE(stem);
    const auto song = load_both(read_file(corpus / (stem + ".pt3")));
    ASSERT_NE(song->layout.form, one_chip);
    ++forms[song->layout.form];
    const bool shared = song->layout.form == shared_module;
    const fs::path first_path =
        shared ? two_chip_recordings / (stem + ".chip1.txt.gz") : recordings / (stem + ".txt.gz");
    const measure::AyRecording first = read_recording(first_path);
    const measure::AyRecording second = read_recording(entry.path());
    ASSERT_EQ(first.end_frames, second.end_frames);
    const auto frames = play_both(*song, frames_to_compare(first));
    expect_same_frames(first, frames[0], "chip 1");
    expect_same_frames(second, frames[1], "chip 2");
  }
  EXPECT_EQ(forms[two_modules], 6);
  EXPECT_EQ(forms[shared_module], 3);
}

}  // namespace
}  // namespace kestro::testing
