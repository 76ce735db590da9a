// The committed demo song is what its generator makes, and it converts into
// an IT module that shows what the converter does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "demo/demo_module.h"
#include "tests/support/it_layout.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

// Builds the song afresh to compare it with the stored file byte for byte, then runs the converter
// on that file in a scratch directory and decodes the IT module and text report it leaves there.
// Both tests read the song through this path, which starts at the source directory, so the working
// directory doesn't matter.
const std::filesystem::path committed = std::filesystem::path(KESTRO_SOURCE_DIR) / "demo" / "demo.pt3";

TEST(Demo, CommittedFileIsTheGeneratorsOutput) {
  ASSERT_TRUE(std::filesystem::exists(committed)) << committed;
  // Compared as hex text, so a mismatch prints readable bytes.
  EXPECT_EQ(to_hex(read_file(committed)), to_hex(demo::demo_module()))
      << "regenerate it: ninja regenerate_demo_pt3";
}

TEST(Demo, ConvertsAndShowsEveryFeature) {
  ScratchDir dir;
  const RunResult result = run_kestro({committed.string(), "demo.it", "demo.txt"}, dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.after_banner(), converting(committed.string()) + "OK\n\n");

  const ItModule it = read_it_module(read_file(dir / "demo.it"));
  EXPECT_EQ(it.order_list, (Bytes{0, 1, 2, 3, 255}));  // pattern 3: the closing copy of pattern 1
  // Must stop the test here: the loop below indexes expected_flow, which has four entries, by
  // pattern number.
  ASSERT_EQ(it.pat_num, 4);

  std::set<std::pair<int, int>> commands;  // (command, value) anywhere in the module
  bool note_cut = false;
  for (int k = 0; k < it.pat_num; ++k) {
    SCOPED_TRACE("pattern " + std::to_string(k));
    // Pattern 2 has 16 source rows but is stored with 32 too; its break on row 15 skips the rest.
    EXPECT_EQ(it.patterns[k].rows, 32);
    std::set<std::pair<int, int>> flow;  // (row, command) of jumps and breaks
    for (const ItEntry& entry : read_entries(it.patterns[k].packed)) {
      if (entry.command == 2 || entry.command == 3) flow.insert({entry.row, entry.command});
      if (entry.command >= 0) commands.insert({entry.command, entry.value});
      if (entry.command == 2) {
        EXPECT_EQ(entry.value, 1) << "the jump goes to the loop position";
      }
      note_cut |= entry.note == 254;
    }
    // Rows count from 0, so the jump on row 31 sits on the last row of the closing copy.
    const std::set<std::pair<int, int>> expected_flow[] = {{}, {}, {{15, 3}}, {{31, 2}}};
    EXPECT_EQ(flow, expected_flow[k]);
  }
  // Command 1 is A. The set folds repeats, so a count of 1 means the speed occurs at least once.
  for (const auto& speed : {std::pair{1, 4}, std::pair{1, 6}, std::pair{1, 5}}) {
    EXPECT_EQ(commands.count(speed), 1u) << "set speed " << speed.second;
  }
  // Commands number the effect letters from A = 1, so these are E, F, G and I.
  for (int command : {5, 6, 7, 9}) {
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](auto c) { return c.first == command && c.second > 0; }))
        << "command " << command;
  }
  EXPECT_TRUE(note_cut);

  const Bytes report = read_file(dir / "demo.txt");
  const std::string text(report.begin(), report.end());
  for (const char* heading : {"Sample 1 (1 dec)", "Sample 2 (2 dec)", "Ornament 1 hex (1 dec)"}) {
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  }
}

}  // namespace
}  // namespace kestro::testing
