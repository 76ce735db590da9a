/*
 * Tests the volume option in two stages: whether an argument counts as the option at all, then
 * whether its numbers make a valid table. Recognition looks at the characters only, so a bare "/v"
 * passes the first stage and ends the run in the second. The second stage goes through a helper
 * that turns the end of a run into a false result.
 */
#include "driver/volume_option.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/console_text.h"
#include "base/failure.h"

namespace kestro {
namespace {

struct OptionCase {
  const char* name;
  const char* argument;
  bool is_option;
};

TEST(VolumeOption, RecognisedOnlyAsSlashVAndNumberCharacters) {
  const OptionCase cases[] = {
      {"lower", "/v1,2,3", true},
      {"upper", "/V1 2 3", true},
      {"bare", "/v", true},
      {"signs_and_tabs", "/v+1\t-0,,2", true},
      {"rooted_path_var", "/var/music/song.pt3", false},
      {"rooted_path_volumes", "/Volumes/usb/song.pt3", false},
      {"plain_name", "song.pt3", false},
      {"other_option", "/x1,2", false},
  };
  for (const OptionCase& c : cases) EXPECT_EQ(is_volume_option(c.argument), c.is_option) << c.name;
}

// Runs the option on the built-in table; false when it ends the run.
bool apply(const char* argument, VolumeTable& table) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  set_console(sink);
  // Starting afresh here keeps one case's values out of the next; whatever the caller had in the
  // table is lost.
  table = builtin_volume_table;
  bool accepted = true;
  try {
    apply_volume_option(argument, table);
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.exit_code, 1);
    accepted = false;
  }
  // The console must let go of the sink before it is closed, on the refused path too.
  set_console(nullptr);
  std::fclose(sink);
  return accepted;
}

// Two values guard against overflow: 65536 is 0 in 16 bits, and 18446744073709551621 is 2^64 + 5,
// so 5 in 64 bits; wrapped, either would pass as in range.
TEST(VolumeOption, AcceptsFifteenValuesFromZeroTo64) {
  struct Case {
    const char* name;
    const char* argument;
    bool accepted;
  } const cases[] = {
      {"fifteen", "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,64", true},
      {"sixteenth_ignored", "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,99", true},
      {"fourteen", "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14", false},
      {"none", "/v", false},
      {"value_65", "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,65", false},
      {"value_65536", "/v65536,2,3,4,5,6,7,8,9,10,11,12,13,14,15", false},
      {"twenty_digits_wrapping_to_5", "/v18446744073709551621,2,3,4,5,6,7,8,9,10,11,12,13,14,15", false},
      {"minus_one", "/v-1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", false},
      {"minus_zero", "/v-0,2,3,4,5,6,7,8,9,10,11,12,13,14,15", true},
      {"leading_and_double_commas", "/v,1,,2,3,4,5,6,7,8,9,10,11,12,13,14,15", true},
      {"sign_without_digits", "/v+,2,3,4,5,6,7,8,9,10,11,12,13,14,15", false},
  };
  for (const auto& c : cases) {
    VolumeTable table{};
    EXPECT_EQ(apply(c.argument, table), c.accepted) << c.name;
  }
}

TEST(VolumeOption, FillsEntriesOneToFifteenAndKeepsEntryZero) {
  VolumeTable table{};
  // The first value, +5, lands in entry 1 and the fifteenth, 64, in entry 15; space, tab and comma
  // all separate.
  ASSERT_TRUE(apply("/v+5 1\t2,3,4,5,6,7,8,9,10,11,12,13,64", table));
  const VolumeTable expected = {{0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 64}};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table.entries[i], expected.entries[i]) << "entry " << i;
}

}  // namespace
}  // namespace kestro
