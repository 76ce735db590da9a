// The page's chip render (web/chip_render.h), natively: the song's length
// and loop, whole blocks of samples, a second opening rendering the same
// samples, mono, and the modules and sample rates it refuses.
#include "web/chip_render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/in_memory_run.h"

namespace kestro::testing {
namespace {

Bytes demo_module() {
  std::ifstream file(std::filesystem::path(KESTRO_SOURCE_DIR) / "demo" / "demo.pt3", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Render {
  web::ChipSong song{};
  std::vector<float> left, right, levels;
};

web::ChipBlock block;

Render render(const Bytes& module, int sample_rate, bool mono = false) {
  Render result;
  EXPECT_TRUE(web::open_chip_song(module.data(), module.size(), sample_rate, mono, result.song));
  const int per_frame = sample_rate / web::chip_frame_rate;
  for (web::render_chip_block(block); block.frames > 0; web::render_chip_block(block)) {
    result.left.insert(result.left.end(), block.left, block.left + block.frames * per_frame);
    result.right.insert(result.right.end(), block.right, block.right + block.frames * per_frame);
    result.levels.insert(result.levels.end(), block.levels, block.levels + block.frames * chip::ay_channels);
  }
  return result;
}

// The demo plays positions 0, 1, 2, 1 and loops to position 1: 11.2 s, 560 frames.
TEST(ChipRender, RendersTheSongToItsLoopAndAgainTheSame) {
  const Bytes demo = demo_module();
  const Render first = render(demo, 44100);
  EXPECT_EQ(first.song.frames, 560);
  EXPECT_GT(first.song.loop_frame, 0);
  EXPECT_LT(first.song.loop_frame, first.song.frames);
  ASSERT_EQ(first.left.size(), 560u * 882);
  ASSERT_EQ(first.right.size(), first.left.size());
  EXPECT_EQ(first.levels.size(), 560u * 3);
  EXPECT_NE(first.left, first.right);  // A left, C right
  bool sounds = false;
  for (const float sample : first.left) sounds = sounds || sample != 0;
  EXPECT_TRUE(sounds);
  // Opened once more, a refused module in between: nothing of that, then the same samples.
  const Bytes broken = hex_bytes("00");
  web::ChipSong refused;
  capture_run([&] { EXPECT_FALSE(web::open_chip_song(broken.data(), broken.size(), 48000, false, refused)); });
  web::render_chip_block(block);
  EXPECT_EQ(block.frames, 0);
  const Render again = render(demo, 44100);
  EXPECT_EQ(again.left, first.left);
  EXPECT_EQ(again.right, first.right);
  EXPECT_EQ(again.song.loop_frame, first.song.loop_frame);
}

TEST(ChipRender, MonoIsBothSidesAlike) {
  const Render mono = render(demo_module(), 48000, true);
  EXPECT_EQ(mono.left, mono.right);
  EXPECT_EQ(mono.left.size(), 560u * 960);
}

TEST(ChipRender, RefusesWhatTheRunRefusesWithItsMessage) {
  const Bytes demo = demo_module();
  web::ChipSong song;
  const CapturedRun broken = capture_run([] {
    const Bytes bytes = hex_bytes("0102030405");
    web::ChipSong refused;
    EXPECT_FALSE(web::open_chip_song(bytes.data(), bytes.size(), 48000, false, refused));
  });
  EXPECT_EQ(broken.console, "\nIncorrect pt3-file!\n\n");
  for (const int rate : {0, 44101, 22050 * 9, 384000}) {
    const CapturedRun run = capture_run([&] {
      EXPECT_FALSE(web::open_chip_song(demo.data(), demo.size(), rate, false, song)) << rate;
    });
    EXPECT_EQ(run.console, "") << rate;
  }
}

}  // namespace
}  // namespace kestro::testing
