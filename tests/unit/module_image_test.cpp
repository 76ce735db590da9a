// The module image and the song order: what is accepted, the name fields,
// and what the positions list gives.
#include "pt3/module_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pt3/song_order.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::capture_run;
using testing::Pt3Builder;

// Compared with the whole console text, so any extra output beside the message fails a test too.
constexpr char bad_module[] = "\nIncorrect pt3-file!\n\n";

// True when the image is accepted; a refusal must be the one message.
bool loads(const Bytes& module, ModuleImage& image) {
  // A refusal ends the run instead of returning a status, so the call goes through capture_run,
  // which reports it in `ended` together with the console text.
  const auto run = capture_run([&] { load_module_from_memory(module.data(), module.size(), image); });
  if (run.ended) {
    EXPECT_EQ(run.console, bad_module);
  }
  return !run.ended;
}

// Both length limits are tested from each side: 216 and 16384 bytes are accepted, 215 and 16385
// refused. The header cases show that the text after the signature is free while the signature
// itself must match in case and in full. `form` is compared for accepted modules only, so the 0 in
// a refused case means nothing.
TEST(ModuleImage, LengthAndSignature) {
  struct Case {
    const char* name;
    Bytes module;
    bool accepted;
    int form;
  } const cases[] = {
      {"length_215", Pt3Builder().length(215).build(), false, 0},
      {"length_216", Pt3Builder().length(216).build(), true, 0},
      {"length_16384", Pt3Builder().length(16384).build(), true, 0},
      {"length_16385", Pt3Builder().length(16385).build(), false, 0},
      {"empty", Bytes{}, false, 0},
      {"pro_tracker_any_version", Pt3Builder().header_text("ProTracker 3!? whatever").build(), true, 0},
      {"vortex", Pt3Builder().vortex().build(), true, 1},
      {"signature_case_counts", Pt3Builder().header_text("PROTRACKER 3.5 compilation").build(), false, 0},
      {"vortex_case_counts", Pt3Builder().header_text("Vortex tracker II 1.0").build(), false, 0},
      {"signature_cut_short", Pt3Builder().header_text("ProTracker ").build(), false, 0},
  };
  auto image = std::make_unique<ModuleImage>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(loads(c.module, *image), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(image->length, static_cast<std::int32_t>(c.module.size()));
      EXPECT_EQ(image->module_form, c.form);
    }
  }
}

TEST(ModuleImage, ModuleByteRefusesOffsetsFromTheLengthOn) {
  auto image = std::make_unique<ModuleImage>();
  // In a 300-byte module offset 299 is the last valid one. The poked 0xAB shows that it is really
  // read, and 300 is the first to be refused.
  ASSERT_TRUE(loads(Pt3Builder().poke(299, 0xAB).length(300).build(), *image));
  EXPECT_EQ(module_byte(*image, 299), 0xAB);
  for (std::uint16_t offset : {std::uint16_t{300}, std::uint16_t{16384}, std::uint16_t{65535}}) {
    const auto run = capture_run([&] { module_byte(*image, offset); });
    EXPECT_TRUE(run.ended) << offset;
    EXPECT_EQ(run.console, bad_module);
  }
  // The word's high byte lies one offset on, modulo 65536.
  const auto run = capture_run([&] { module_word(*image, 299); });
  EXPECT_TRUE(run.ended);
}

TEST(ModuleImage, CopyNameField) {
  auto field = [](const std::string& text) {
    // Pads with NUL to the field's fixed 32 bytes. `text` must not be longer than that, or the
    // memcpy would run past the vector.
    std::vector<std::uint8_t> bytes(32, 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
  };
  // Trailing spaces and NULs are trimmed, leading spaces stay. For "AB\0CD   " the inner NUL turns
  // into a space and the three spaces and 24 padding NULs at the end go, leaving "AB CD". That
  // literal is passed with its length 8, since a plain C string would stop at the NUL.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> field;
    std::string text;
  } const cases[] = {
      {"leading_spaces_stay", field("  My song"), "  My song"},
      {"inner_nul_becomes_space", field(std::string("AB\0CD   ", 8)), "AB CD"},
      {"all_nul", field(""), ""},
      {"all_spaces", field(std::string(32, ' ')), ""},
      {"full_width", field(std::string(32, 'x')), std::string(32, 'x')},
      {"other_bytes_unchanged", field("\x01\xC9z"), "\x01\xC9z"},
  };
  for (const Case& c : cases) {
    // 32 characters and a terminator. The '#' fill makes a missing terminator show, above all in
    // the full-width case, where no padding could stand in for it.
    char text[33];
    std::memset(text, '#', sizeof text);
    copy_name_field(c.field.data(), text);
    EXPECT_EQ(std::string(text), c.text) << c.name;
  }

  auto image = std::make_unique<ModuleImage>();
  ASSERT_TRUE(loads(Pt3Builder().title("  Title").author("Author  ").build(), *image));
  EXPECT_STREQ(image->song_title, "  Title");
  EXPECT_STREQ(image->song_author, "Author");
}

struct OrderCase {
  const char* name;
  // Raw list bytes, each three times a pattern number; 255 ends the list.
  Bytes list;
  std::uint8_t count_byte;
  int position_count;
  std::vector<int> order;  // order_list from position 0 on
  std::vector<int> used;
  // Stays 0 when the list names no pattern, as in end_marker_first.
  int highest;
  // 1 when the pattern at the last position was already played earlier: 0, 1, 0 gives 1, but 0, 0,
  // 1 gives 0.
  int reused;
};

// Bytes are divided by 3 with the remainder dropped, so 4 and 5 both mean pattern 1 and 254 means
// 84. Positions from an early end marker on play pattern 0 without marking it used: {3, 6, 3, 255,
// 9} with count 5 gives 1, 2, 1, 0, 0 and uses only 1 and 2.
TEST(SongOrder, FromThePositionsList) {
  Bytes all_256(256, 3);
  all_256.push_back(255);
  const OrderCase cases[] = {
      {"end_marker_first", {255}, 1, 1, {0}, {}, 0, 0},
      {"replayed_last", {0, 3, 0, 255}, 3, 3, {0, 1, 0}, {0, 1}, 1, 1},
      {"replayed_but_not_last", {0, 0, 3, 255}, 3, 3, {0, 0, 1}, {0, 1}, 1, 0},
      {"remainder_dropped", {4, 5, 255}, 2, 2, {1, 1}, {1}, 1, 1},
      {"254_is_pattern_84", {254, 255}, 1, 1, {84}, {84}, 84, 0},
      {"early_end_marker", {3, 6, 3, 255, 9}, 5, 5, {1, 2, 1, 0, 0}, {1, 2}, 2, 1},
      {"count_limits_the_scan", {0, 3, 6, 9, 12, 255}, 3, 3, {0, 1, 2, 0}, {0, 1, 2}, 2, 0},
      {"count_0_is_256", all_256, 0, 256, {1, 1}, {1}, 1, 1},
  };
  auto image = std::make_unique<ModuleImage>();
  // One SongOrder serves all the cases, so leftovers of an earlier case would show: pattern 84,
  // used in one case, must be unused again in the next.
  auto order = std::make_unique<SongOrder>();
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(loads(Pt3Builder().position_bytes(c.list, c.count_byte).loop(7).build(), *image));
    const auto run = capture_run([&] { build_song_order(*image, *order); });
    ASSERT_FALSE(run.ended) << run.console;
    EXPECT_EQ(order->position_count, c.position_count);
    // The loop position is taken as it stands, even where 7 lies beyond the last position of a
    // one-position song.
    EXPECT_EQ(order->loop_position, 7);
    for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(order->order_list[i], c.order[i]) << "position " << i;
    // Goes over every pattern number, not just those in `used`, to catch marks that should not be
    // there.
    for (int p = 0; p < pattern_numbers; ++p) {
      const bool used = std::find(c.used.begin(), c.used.end(), p) != c.used.end();
      EXPECT_EQ(order->pattern_used[p], used ? 1 : 0) << "pattern " << p;
    }
    EXPECT_EQ(order->highest_pattern, c.highest);
    EXPECT_EQ(order->last_pattern_reused, c.reused);
  }
}

TEST(SongOrder, ListRunningOffTheFileIsRefused) {
  // 216 bytes: positions 0..14 fill offsets 201..215, and position 15 lies outside.
  auto image = std::make_unique<ModuleImage>();
  auto order = std::make_unique<SongOrder>();
  // The count asks for 20 positions but the 15 listed hold no 255, so the scan has to go on to
  // offset 201 + 15 = 216, which equals the length.
  ASSERT_TRUE(loads(Pt3Builder().position_bytes(Bytes(15, 3), 20).length(216).build(), *image));
  const auto run = capture_run([&] { build_song_order(*image, *order); });
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.console, bad_module);
}

}  // namespace
}  // namespace kestro
