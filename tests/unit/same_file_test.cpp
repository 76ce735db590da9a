// The same-file test: the textual rules against a start directory, then the
// resolved names and the identity of existing files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/same_file.h"
#include "tests/support/run_binary.h"

namespace kestro {
namespace {

// The structure starts out zeroed and the copy stops one byte short of its end, so the text is
// always terminated. A longer text would be cut without notice.
StartDirectory start_at(const char* text) {
  StartDirectory start{};
  std::strncpy(start.text, text, sizeof start.text - 1);
  return start;
}

struct PathCase {
  const char* name;
  const char* start;
  const char* p;
  const char* q;
  bool same;
};

// The start directories here do not exist, so only the text can match.
TEST(SameFile, TextualRules) {
  // A relative name is read as start, separator, name: "song.pt3" from /music becomes
  // /music/song.pt3 and matches /MUSIC/SONG.PT3. A start of "/" already ends in its separator, so
  // the result is /song.pt3 and not //song.pt3.
  const PathCase cases[] = {
      {"case_ignored", "/music", "SONG.PT3", "song.pt3", true},
      {"relative_read_from_start", "/music", "song.pt3", "/MUSIC/SONG.PT3", true},
      {"either_order", "/music", "/music/song.pt3", "song.pt3", true},
      {"deeper_directory", "/music", "song.pt3", "/music/sub/song.pt3", false},
      {"same_length_other_directory", "/music", "song.pt3", "/musix/song.pt3", false},
      {"no_separator", "/music", "song.pt3", "/musicsong.pt3", false},
      {"root_start_is_its_own_separator", "/", "song.pt3", "/SONG.PT3", true},
      {"root_start_no_double_separator", "/", "song.pt3", "//song.pt3", false},
      {"both_rooted", "/music", "/A/B.PT3", "/a/b.pt3", true},
      {"both_rooted_differ", "/music", "/a/b.pt3", "/c/b.pt3", false},
      {"non_letters_compare_unchanged", "/music", "a_b.pt3", "a-b.pt3", false},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(same_file(c.p, c.q, start_at(c.start)), c.same) << c.name;
  }
}

// Real files in a scratch directory, named by absolute paths so that the
// test's own working directory plays no part.
TEST(SameFile, ResolvedNamesAndLinks) {
  testing::ScratchDir dir;
  const std::string root = dir.path().string();
  testing::write_file(dir / "song.pt3", {1, 2, 3});
  // The same bytes as song.pt3, so that a comparison by content would wrongly call the two files
  // one.
  testing::write_file(dir / "other.pt3", {1, 2, 3});
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "song.pt3", dir / "symlink.pt3");
  std::filesystem::create_hard_link(dir / "song.pt3", dir / "hardlink.pt3");
  // This link leads back to its own directory, which makes here/song.pt3 a second way to the same
  // file.
  std::filesystem::create_directory_symlink(dir.path(), dir / "here");

  // No resolving of names can bring two hard links together, so that case needs the files'
  // identity. The missing a.it matches through its existing folder, but below the missing folder
  // nowhere there is nothing to resolve, and even the same name with a dot in it does not match.
  const std::string song = root + "/song.pt3";
  struct Case {
    const char* name;
    std::string p, q;
    bool same;
  } const cases[] = {
      {"dot_component", song, root + "/./song.pt3", true},
      {"dot_dot_component", song, root + "/sub/../song.pt3", true},
      {"doubled_separator", song, root + "//song.pt3", true},
      {"directory_through_a_symlink", song, root + "/here/song.pt3", true},
      {"symlink_to_the_file", song, root + "/symlink.pt3", true},
      {"hard_link", song, root + "/hardlink.pt3", true},
      {"neither_exists_yet", root + "/a.it", root + "/./a.it", true},
      {"other_file_same_bytes", song, root + "/other.pt3", false},
      {"one_missing", song, root + "/missing.pt3", false},
      {"two_missing", root + "/a.it", root + "/b.it", false},
      {"missing_directory", root + "/nowhere/a.it", root + "/nowhere/./a.it", false},
  };
  const StartDirectory start = start_at("/nonexistent-start");
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(c.p.c_str(), c.q.c_str(), start), c.same) << c.name;
  }
}

// Neither song.pt3 nor a.it is ever created here, so these matches cannot come from file identity.
TEST(SameFile, RelativeNamesResolveFromTheWorkingDirectory) {
  testing::ScratchDir dir;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  StartDirectory start{};
  // Must come after chdir, so that the saved start and the real working directory are the same
  // place.
  save_start_directory(start);
  // The folder has to exist, since "dir/.." can only be resolved through a real directory.
  std::filesystem::create_directory("dir");
  const bool dot = same_file("a.it", "./a.it", start);
  const bool dot_dot = same_file("song.pt3", "dir/../song.pt3", start);
  const bool absolute = same_file("song.pt3", (dir.path() / "song.pt3").c_str(), start);
  const bool other = same_file("song.pt3", "dir/song.pt3", start);
  // The results are kept in variables so that the old directory is back before anything is checked
  // and before the scratch directory is removed.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(dot);
  EXPECT_TRUE(dot_dot);
  EXPECT_TRUE(absolute);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace kestro
