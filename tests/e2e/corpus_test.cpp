// The real PT3 modules of the shared corpus (written by musicians, not by
// this project), each converted by the real binary with a report, both files
// checked against the golden checksums. The corpus is not part of the
// repository: the test skips when its folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/corpus_checksums.h"
#include "tests/support/it_layout.h"
#include "tests/support/run_binary.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sha256.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

// The two files whose header was stripped: no signature.
const std::set<std::string> without_signature = {"017e63feef5b.pt3", "4b5d2a5df1a3.pt3"};

// The modules with patterns of more than 64 rows (66 to 128), which convert
// whole. 2c2a9c4c2122 and 2ee3f33161e1 come from one song for two AY chips
// (its parts 1 and 0), so these six files hold five songs.
const std::set<std::string> with_long_patterns = {"0df7e78c0253.pt3", "1c45476425af.pt3", "2c2a9c4c2122.pt3",
                                                  "2ee3f33161e1.pt3", "365d368f7370.pt3", "4f84493042a9.pt3"};

TEST(Corpus, EveryRealModuleConvertsOrGetsItsMessage) {
  const fs::path corpus = KESTRO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus of real PT3 modules at " << corpus;
  const std::vector<fs::path> modules = pt3_files_in(corpus);
  ASSERT_EQ(modules.size(), 100u);

  std::map<std::string, const CorpusChecksums*> checksums;
  for (const CorpusChecksums& entry : corpus_checksums) checksums[entry.module] = &entry;

  ScratchDir dir;
  int converted = 0;
  std::set<std::string> long_found;
  for (const fs::path& module : modules) {
    const std::string name = module.filename().string();
    SCOPED_TRACE(name);
    const Bytes before = read_file(module);
    const std::string it_name = module.stem().string() + ".it";
    const std::string text_name = module.stem().string() + ".txt";
    const RunResult result = run_kestro({module.string(), it_name, text_name}, dir.path(), 20);
    ASSERT_NE(result.exit_code, -1) << "crashed or hung";
    EXPECT_EQ(read_file(module), before);
    const std::string converting_line = converting(module.string());

    if (without_signature.count(name) != 0) {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.after_banner(), converting_line + bad_module_message);
      EXPECT_FALSE(fs::exists(dir / it_name));
      EXPECT_FALSE(fs::exists(dir / text_name));
      continue;
    }
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.after_banner(), converting_line + "OK\n\n");
    if (result.exit_code != 0) continue;
    ++converted;
    const Bytes it_bytes = read_file(dir / it_name), report = read_file(dir / text_name);
    const auto golden = checksums.find(name);
    if (golden == checksums.end()) {
      ADD_FAILURE() << "no golden checksums for this module";
    } else {
      EXPECT_EQ(it_bytes.size(), golden->second->it_size);
      EXPECT_EQ(sha256_hex(it_bytes), golden->second->it_sha256) << "the IT module changed";
      EXPECT_EQ(report.size(), golden->second->report_size);
      EXPECT_EQ(sha256_hex(report), golden->second->report_sha256) << "the report changed";
    }
    const ItModule it = read_it_module(it_bytes);
    int longest = 0;
    for (const ItPattern& pattern : it.patterns) {
      EXPECT_GE(pattern.offset == 0 ? 32 : pattern.rows, 32);
      EXPECT_LE(pattern.rows, 200);
      longest = std::max(longest, pattern.rows);
    }
    if (longest > 64) long_found.insert(name);
  }
  EXPECT_EQ(converted, 98);
  EXPECT_EQ(checksums.size(), 98u);
  EXPECT_EQ(long_found, with_long_patterns);
}

// The same modules with the chip's sounds: every /s IT module against its
// golden checksum, and one run with a volume table beside /s.
TEST(Corpus, EveryRealModuleWithChipSoundsKeepsItsBytes) {
  const fs::path corpus = KESTRO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus of real PT3 modules at " << corpus;
  ScratchDir dir;
  const auto check = [&](const ChipChecksums& golden, const std::vector<std::string>& options) {
    SCOPED_TRACE(golden.module);
    const fs::path module = corpus / golden.module;
    const std::string it_name = module.stem().string() + ".it";
    std::vector<std::string> arguments = options;
    arguments.push_back(module.string());
    arguments.push_back(it_name);
    const RunResult result = run_kestro(arguments, dir.path(), 60);
    ASSERT_EQ(result.exit_code, 0) << result.after_banner();
    const Bytes it_bytes = read_file(dir / it_name);
    EXPECT_EQ(it_bytes.size(), golden.it_size);
    EXPECT_EQ(sha256_hex(it_bytes), golden.it_sha256) << "the /s IT module changed";
  };
  int checked = 0;
  for (const ChipChecksums& golden : corpus_chip_checksums) {
    check(golden, {"/s"});
    ++checked;
  }
  EXPECT_EQ(checked, 98);
  check(chip_volumes_checksum, {chip_volumes_option, "/s"});
}

}  // namespace
}  // namespace kestro::testing
