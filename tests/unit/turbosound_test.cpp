// Which pt3-files are TurboSound songs: two modules and a trailer, or one
// module whose byte 98 is the base of chip 2's patterns; every other file
// reads as one module, as before.
#include "pt3/turbosound.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::capture_run;
using testing::read_song;
using testing::Pt3Builder;
using testing::two_module_file;

constexpr char bad_module[] = "\nIncorrect pt3-file!\n\n";

// A module of `length` bytes, its title telling which one it is.
Bytes module_of(std::size_t length, const char* title) { return Pt3Builder().title(title).length(length).build(); }

void set_word(Bytes& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(TurboSound, TwoModulesAndATrailer) {
  const Bytes one = module_of(300, "one");
  const Bytes two = module_of(400, "two");
  const Bytes good = two_module_file(one, two);
  const std::size_t end = good.size();

  Bytes sizes_too_big = good;
  set_word(sizes_too_big, end - 12, 301);
  Bytes sizes_too_small = good;
  set_word(sizes_too_small, end - 6, 399);
  Bytes second_type = good;
  second_type[end - 10] = 'S';  // "ST3!"
  Bytes first_type = good;
  first_type[end - 14] = '2';  // "PT2!"
  Bytes mark = good;
  mark[end - 1] = 'T';  // "02TT"
  Bytes unsigned_second = good;
  unsigned_second[300] = 'p';  // "proTracker 3"

  struct Case {
    const char* name;
    Bytes file;
    std::uint8_t form;
  } const cases[] = {
      {"both_modules", good, two_modules},
      {"vortex_second", two_module_file(one, Pt3Builder().vortex().length(216).build()), two_modules},
      {"sizes_add_up_to_more", sizes_too_big, one_chip},
      {"sizes_add_up_to_less", sizes_too_small, one_chip},
      {"second_type_not_pt3", second_type, one_chip},
      {"first_type_not_pt3", first_type, one_chip},
      {"mark_not_02ts", mark, one_chip},
      {"second_without_signature", unsigned_second, one_chip},
      {"second_under_216_bytes", two_module_file(one, module_of(215, "short")), one_chip},
      {"trailer_alone", Pt3Builder().length(216).build(), one_chip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    const auto song = read_song(c.file, refusal);
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(song->layout.form, c.form);
    if (c.form == one_chip) {
      // Read as one module, trailer and all.
      EXPECT_EQ(song->images[0].length, static_cast<std::int32_t>(c.file.size()));
      continue;
    }
    EXPECT_EQ(song->layout.module_offset[1], 300);
    EXPECT_EQ(song->layout.module_length[0], 300);
    EXPECT_EQ(song->images[0].length, 300);
    EXPECT_EQ(song->images[1].length, static_cast<std::int32_t>(c.file.size()) - 300 - 16);
    EXPECT_STREQ(song->images[0].song_title, "one");
    // Each image ends with its module: module 1's bytes stop before module 2.
    const auto run = capture_run([&] { module_byte(song->images[0], 300); });
    EXPECT_TRUE(run.ended);
  }
  // Module 1 without a signature: the whole file is refused as before.
  Bytes unsigned_first = good;
  unsigned_first[0] = 'p';
  std::string refusal;
  read_song(unsigned_first, refusal);
  EXPECT_EQ(refusal, bad_module);
}

// The size rule applies to each module: files over 16384 bytes in all (as
// the real 18 KB and 21 KB ones) read as two modules; a module over 16384
// bytes fails the rule, and the whole file is then refused as before.
TEST(TurboSound, SizeRuleAppliesToEachModule) {
  struct Case {
    const char* name;
    std::size_t first, second;
    bool two;
  } const cases[] = {
      {"18_kb", 9000, 9307, true},
      {"21_kb", 16384, 5098, true},
      {"largest", 16384, 16384, true},
      {"first_over_16384", 16385, 300, false},
      {"second_over_16384", 300, 16385, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = two_module_file(module_of(c.first, "one"), module_of(c.second, "two"));
    std::string refusal;
    const auto song = read_song(file, refusal);
    if (!c.two) {
      EXPECT_EQ(refusal, bad_module);
      continue;
    }
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(song->layout.form, two_modules);
    EXPECT_EQ(song->images[0].length, static_cast<std::int32_t>(c.first));
    EXPECT_EQ(song->images[1].length, static_cast<std::int32_t>(c.second));
    EXPECT_STREQ(song->images[1].song_title, "two");
  }
  // Beyond two modules' room no file is read at all.
  std::string refusal;
  read_song(Bytes(max_song_file_length + 1, 0), refusal);
  EXPECT_EQ(refusal, bad_module);
  read_song(Bytes(215, 0), refusal);
  EXPECT_EQ(refusal, bad_module);
}

TEST(TurboSound, OneSharedModule) {
  const auto shared = [](char version, std::uint8_t base, const std::vector<int>& positions) {
    return Pt3Builder().version(version).turbosound_base(base).positions(positions).build();
  };
  struct Case {
    const char* name;
    Bytes module;
    std::uint8_t form;
  } const cases[] = {
      {"version_7", shared('7', 4, {0, 1, 3}), shared_module},
      {"version_8", shared('8', 4, {0}), shared_module},
      {"version_9", shared('9', 4, {0}), shared_module},
      {"version_6", shared('6', 4, {0}), one_chip},
      {"version_not_a_digit", shared(':', 4, {0}), one_chip},
      {"vortex_form", Pt3Builder().vortex().turbosound_base(4).build(), one_chip},
      {"base_a_space", shared('7', ' ', {0}), one_chip},
      {"base_0", shared('7', 0, {0}), one_chip},
      {"pattern_not_below_base", shared('7', 4, {0, 4}), one_chip},
      {"chip_2_pattern_84", shared('7', 85, {0}), shared_module},
      {"chip_2_pattern_85_missing", shared('7', 86, {0, 1}), one_chip},
      // The positions as the song order reads them: up to the end marker,
      // up to the count.
      {"after_end_marker_unread",
       Pt3Builder().version('7').turbosound_base(4).position_bytes({0, 255, 30}, 3).build(), shared_module},
      {"beyond_count_unread",
       Pt3Builder().version('7').turbosound_base(4).position_bytes({3, 30, 255}, 1).build(), shared_module},
      {"trailer_not_a_second_module", two_module_file(shared('7', 4, {0}), Bytes{}), shared_module},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    const auto song = read_song(c.module, refusal);
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(song->layout.form, c.form);
    EXPECT_EQ(song->images[0].length, static_cast<std::int32_t>(c.module.size()));
    if (c.form == shared_module) {
      EXPECT_EQ(song->layout.base, c.module[98]);
    }
  }
}

}  // namespace
}  // namespace kestro
