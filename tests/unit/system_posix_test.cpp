// The system layer on POSIX: the one full-name rule, and a program run to
// its end with its output captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "system/names.h"
#include "system/processes.h"
#include "tests/support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The path goes in through the link while the expected name goes through the real folder, so a
// match shows that the link was followed.
TEST(FullName, LongestExistingBeginningResolvedTheRestAsWritten) {
  testing::ScratchDir dir;
  fs::create_directory(dir / "real");
  testing::write_file(dir / "real" / "song.pt3", {1});
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The scratch directory may itself be reached through a link, so the expected names start from
  // the canonical path.
  const std::string real = fs::canonical(dir / "real").string();
  const std::string base = (dir / "link").string();
  struct Case {
    const char* name;
    std::string path;
    std::string full;
    // How many parts follow the longest beginning that exists. For /a/./b.it these are "a", "."
    // and "b.it", so 3; for /new/ they are "new" and the empty part after the last separator, so
    // 2.
    int missing;
  };
  const Case cases[] = {
      {"existing_file_through_a_link", base + "/song.pt3", real + "/song.pt3", 0},
      {"dot_dot_resolved", base + "/../real/song.pt3", real + "/song.pt3", 0},
      {"new_file_in_a_linked_folder", base + "/new.it", real + "/new.it", 1},
      {"deeper_parts_kept_as_written", base + "/a/./b.it", real + "/a/./b.it", 3},
      {"trailing_separator_kept", base + "/new/", real + "/new/", 2},
  };
  for (const Case& c : cases) {
    system::FullName full{};
    ASSERT_TRUE(system::full_name(c.path.c_str(), full)) << c.name;
    EXPECT_EQ(std::string(full.text), c.full) << c.name;
    EXPECT_EQ(full.missing, c.missing) << c.name;
  }
  // Names in a folder that does not exist match nothing by name.
  EXPECT_TRUE(system::same_full_name((base + "/new.it").c_str(), (real + "/./new.it").c_str()));
  EXPECT_FALSE(system::same_full_name((base + "/a/new.it").c_str(), (real + "/a/./new.it").c_str()));
}

TEST(RunToEnd, CapturesOutputInItsFolderAndEndsOnTime) {
  testing::ScratchDir dir;
  system::ChildSetup setup;
  setup.folder = dir.path().string();
  // One command shows three things at once: pwd prints the folder the child runs in, echo writes
  // to the error stream, and 3 is an exit code that no ordinary success gives.
  const system::Finished ran = system::run_to_end("sh", {"-c", "pwd; echo oops >&2; exit 3"}, setup);
  ASSERT_TRUE(ran.started) << ran.error;
  EXPECT_EQ(ran.exit_code, 3);
  // With no streams set, both end up in the one captured text, in the order the child wrote them.
  EXPECT_EQ(ran.printed, fs::canonical(dir.path()).string() + "\noops\n");

  // The child would sleep for 30 seconds but gets 0.2. The bound of 10 leaves room for a slow
  // machine and still proves that the child was not waited for.
  const system::Finished slow = system::run_to_end("sleep", {"30"}, {}, 0.2);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_LT(slow.seconds, 10.0);

  // The same setup is used again, so the folder stays. With one stream dropped and the other sent
  // to a file, nothing is left to capture.
  setup.output = system::Output::discarded;
  setup.errors = system::Output::to_file;
  setup.errors_file = (dir / "errors.txt").string();
  const system::Finished quiet = system::run_to_end("sh", {"-c", "echo out; echo err >&2"}, setup);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.printed, "");
  // The file must hold the error line alone, which also shows that the discarded output did not
  // end up there.
  const testing::Bytes errors = testing::read_file(dir / "errors.txt");
  EXPECT_EQ(std::string(errors.begin(), errors.end()), "err\n");

  // Not started, with the reason; under valgrind, which starts every child
  // itself, started and ended with 127.
  const system::Finished missing = system::run_to_end("/no/such/program", {});
  if (missing.started) {
    EXPECT_EQ(missing.exit_code, 127);
  } else {
    // The wording of the reason is left open; it only has to be there.
    EXPECT_FALSE(missing.error.empty());
  }
}

}  // namespace
}  // namespace kestro
