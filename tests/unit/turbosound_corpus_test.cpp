// The shared corpus read as a run will read it: exactly its TurboSound
// files are recognised, and every other file reads as the one module it was
// read as before (skipped when the corpus is absent; not in the Windows
// build, which has no corpus).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pt3/turbosound.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/scratch_dir.h"

namespace kestro {
namespace {

using testing::Bytes;
using testing::capture_run;
using testing::read_song;

TEST(TurboSound, TheCorpusFiles) {
  const std::filesystem::path corpus = KESTRO_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int forms[3] = {};
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".pt3") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes bytes = testing::read_file(entry.path());
    auto before = std::make_unique<ModuleImage>();
    const auto old_run = capture_run([&] {
      load_module_from_memory(bytes.data(), bytes.size(), *before);
      SongOrder order;
      build_song_order(*before, order);
    });
    std::string refusal;
    const auto song = read_song(bytes, refusal);
    ++forms[refusal.empty() ? song->layout.form : 0];
    if (old_run.ended) {
      EXPECT_EQ(refusal, old_run.console);
    } else if (song->layout.form != two_modules) {
      EXPECT_EQ(song->images[0].length, before->length);
    }
  }
  EXPECT_EQ(forms[two_modules], 6);
  EXPECT_EQ(forms[shared_module], 3);
}

}  // namespace
}  // namespace kestro
