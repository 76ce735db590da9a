// Every real module of the shared corpus converted by kestro.exe under wine
// and by the native build, four ways (alone, with a report, with a /v
// table, with the chip sounds, whose tunings and envelopes come from the C
// library's mathematics): the same exit code, the same banner and console text after it, the
// same IT module and report, byte for byte. The console text is compared
// after one change only: the Windows build's CR LF line ends read as LF (the
// runner does that, and only when every line end is CR LF).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/scratch_dir.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

struct RunKind {
  const char* name;
  std::vector<std::string> options;  // before the file names
  bool report;
};
void PrintTo(const RunKind& kind, std::ostream* out) { *out << kind.name; }

const RunKind run_kinds[] = {
    {"alone", {}, false},
    {"with_report", {}, true},
    {"with_volume_table", {"/v1,2,4,6,8,11,14,18,22,27,32,38,45,54,64"}, true},
    {"with_chip_sounds", {"/s"}, true},
};

// What one build left: its console text, exit code and files.
struct Outcome {
  RunResult run;
  Bytes it_file, report;
  bool has_it = false, has_report = false;
};

Outcome convert(const Program& program, const RunKind& kind, const fs::path& module) {
  ScratchDir dir;
  fs::copy_file(module, dir / module.filename().string());
  std::vector<std::string> arguments = kind.options;
  arguments.push_back(module.filename().string());
  arguments.push_back("song.it");
  if (kind.report) arguments.push_back("song.txt");
  Outcome outcome;
  outcome.run = run_program(program, arguments, dir.path(), 60);
  outcome.has_it = fs::exists(dir / "song.it");
  outcome.has_report = fs::exists(dir / "song.txt");
  if (outcome.has_it) outcome.it_file = read_file(dir / "song.it");
  if (outcome.has_report) outcome.report = read_file(dir / "song.txt");
  return outcome;
}

class WindowsCorpus : public ::testing::TestWithParam<RunKind> {};

TEST_P(WindowsCorpus, SameAsTheNativeBuild) {
  if (!testing_windows_build()) GTEST_SKIP() << "KESTRO_TEST_PROGRAM names no Windows kestro.exe";
  const fs::path corpus = KESTRO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus of real PT3 modules at " << corpus;
  const std::vector<fs::path> modules = pt3_files_in(corpus);
  ASSERT_FALSE(modules.empty());

  const RunKind& kind = GetParam();
  int differences = 0, converted = 0;
  for (const fs::path& module : modules) {
    SCOPED_TRACE(module.filename().string());
    const Outcome native = convert(native_program(), kind, module);
    const Outcome windows = convert(program_under_test(), kind, module);
    const bool same = windows.run.exit_code == native.run.exit_code && windows.run.output == native.run.output &&
                      windows.has_it == native.has_it && windows.it_file == native.it_file &&
                      windows.has_report == native.has_report && windows.report == native.report;
    EXPECT_EQ(windows.run.exit_code, native.run.exit_code);
    EXPECT_EQ(windows.run.after_banner(), native.run.after_banner());
    EXPECT_EQ(windows.run.output, native.run.output) << "the banner differs";
    EXPECT_EQ(windows.has_it, native.has_it);
    EXPECT_TRUE(windows.it_file == native.it_file) << "the IT modules differ";
    EXPECT_EQ(windows.has_report, native.has_report);
    EXPECT_TRUE(windows.report == native.report) << "the reports differ";
    if (!same) ++differences;
    if (native.run.exit_code == 0) ++converted;
  }
  std::printf("Windows against native, %s: %zu modules, %zu runs of each build, %d converted, %d differences\n", kind.name,
              modules.size(), modules.size(), converted, differences);
}

INSTANTIATE_TEST_SUITE_P(Runs, WindowsCorpus, ::testing::ValuesIn(run_kinds),
                         [](const ::testing::TestParamInfo<RunKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing
