// Writes the fuzzer's seed corpus: the module shapes the tests build (the
// decoder's byte sequences, short and long patterns, loops, speed changes,
// samples and ornaments, both signature forms), the demo module when it
// exists, and structurally valid modules with random patterns from a fixed
// seed, so every build makes the same corpus.
//
//   kestro_make_seeds <output directory> [demo.pt3]
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"

namespace {

using kestro::testing::Bytes;
using kestro::testing::OrnamentDef;
using kestro::testing::Pt3Builder;
using kestro::testing::repeat_hex;
using kestro::testing::SampleDef;
using kestro::testing::single_pattern_module;

// The name becomes the file name, with ".pt3" added in main, so it must be unique: a second seed
// of the same name would overwrite the first.
struct Seed {
  std::string name;
  Bytes bytes;
};

// Channels B and C that leave channel A's row count in charge: one empty row.
constexpr char quiet[] = "B1 01 D0 00";

// Builds the hand-written seeds in a fixed order and uses no random numbers, so a change here
// leaves the random modules as they are.
std::vector<Seed> fixture_seeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, Bytes bytes) { seeds.push_back({std::move(name), std::move(bytes)}); };
  // The decoder's byte sequences, each as channel C so that its count is the pattern's.
  const char* streams[] = {
      "B1 01 50 AF C0 D0 00",
      "B1 02 51 52 00",
      "B1 01 01 00 11 22 33 60 00",
      "B1 01 01 03 60 44 00",
      "B1 01 06 60 00",
      "B1 01 02 60 07 AA BB CC FE 00",
      "B1 01 01 60 09 FF FF 00",
      "B1 01 01 60 09 23 01 00",
      "B1 01 08 60 09 00 80 00",
      "B1 01 11 12 34 08 60 00",
      "B1 01 B5 00 10 45 60 F3 0A D0 B0 D0 00",
      "B1 01 25 D0 00",
      "B1 01 05 60 21 43 09 61 06 00",
      "B1 00 60 61 00",
      "B1 3E 60 B1 03 61 00",
      "B1 3E 60 B1 C8 61 62 00",
  };
  // Numbers follow the array order, "decoder-0" to "decoder-15". Append new streams at the end,
  // because one put in the middle renames all the files after it.
  int n = 0;
  for (const char* stream : streams) add("decoder-" + std::to_string(n++), single_pattern_module(quiet, quiet, stream));
  // Channel B is the one that carries noise bytes 20..3F in random_stream too, so this stream goes
  // in the second place instead of the third.
  add("noise-b", single_pattern_module(quiet, "B1 01 25 D0 2A 60 00", quiet));
  add("one-row-note", single_pattern_module("D1 CF 60 00", "D0 00", "D0 00"));
  add("one-row-empty", single_pattern_module("D0 00", "D0 00", "D0 00"));
  add("rows-64", single_pattern_module(quiet, quiet, "B1 01 " + repeat_hex("D0", 64) + " 00"));
  add("rows-200", single_pattern_module(quiet, quiet, "B1 01 " + repeat_hex("D0", 200) + " 00"));
  add("rows-201", single_pattern_module(quiet, quiet, "B1 01 " + repeat_hex("D0", 201) + " 00"));
  // The 198 single rows stay below 200, then the last D0 is given a skip of 5: 198 + 5 = 203, so
  // the limit is crossed by a skip and not by a row of its own.
  add("skip-past-200", single_pattern_module(quiet, quiet, "B1 01 " + repeat_hex("D0", 198) + " B1 05 D0 00"));

  // Positions 0, 1, 0 with loop position 1: the closing copy carries the jump.
  add("loop-copy", Pt3Builder()
                       .title("Seed song")
                       .author("kestro")
                       .positions({0, 1, 0})
                       .loop(1)
                       .pattern(0, "B1 02 D1 CF 60 09 61 00 04 D0 00", "B1 04 20 D2 C8 70 00", "B1 08 C0 D0 00")
                       .pattern(1, "B1 01 " + repeat_hex("60 D0", 32) + " 00", quiet, quiet)
                       .build());
  // A special command's parameters come after the row-ending byte, not after the command: in "09
  // 60 03" the 03 belongs to the 09, and 60 is the note between them.
  add("speed-changes", Pt3Builder()
                           .tempo(6)
                           .positions({0, 1})
                           .pattern(0, "B1 04 09 60 03 09 61 00 02 D0 00", "B1 10 D0 00", quiet)
                           .pattern(1, "01 60 02 10 00 02 61 03 00 00 00 10 00 00 00", quiet, quiet)
                           .build());
  add("vortex-form", Pt3Builder()
                         .vortex()
                         .title("Vortex seed")
                         .positions({0})
                         .pattern(0, "B1 01 F2 04 60 40 61 B0 D0 00", quiet, quiet)
                         .build());
  // The row picks sample 1 (D1) and ornament 15 (4F). Sample 31 and ornament 1 are defined without
  // being played, so both used and unused definitions are present.
  add("samples-ornaments", Pt3Builder()
                               .positions({0, 0})
                               .pattern(0, "D1 4F CF 60 00", quiet, quiet)
                               .sample(1, SampleDef{1, {{0x8F, 0x00, 0x0010}, {0x0F, 0x1F, 0xFFF0}}})
                               .sample(31, SampleDef{0, {{0x00, 0x00, 0x0000}}})
                               .ornament(1, OrnamentDef{0, {0, 12, -12}})
                               .ornament(15, OrnamentDef{0, {0}})
                               .build());
  add("positions-256", Pt3Builder()
                           .position_bytes(Bytes(256, 0), 0)
                           .pattern(0, quiet, quiet, quiet)
                           .length(16384)
                           .build());
  add("length-16384", Pt3Builder().positions({0}).pattern(0, quiet, quiet, quiet).length(16384).build());
  add("length-215", Pt3Builder().positions({0}).pattern(0, quiet, quiet, quiet).length(215).build());
  // Raw offsets take the place of streams: 0xFFF0 is 65520, well past 16384, the longest length
  // set among these seeds.
  add("stream-off-file", Pt3Builder().positions({0}).pattern_offsets(0, 0xFFF0, 0xFFF0, 0xFFF0).build());
  return seeds;
}

// A random channel stream: rows of setting bytes closed by a row-ending byte,
// special commands' parameters after it, skip counts now and then.
std::string random_stream(std::mt19937& random, int rows, bool channel_b) {
  // Both bounds are inclusive. Each call advances the caller's generator, so adding or removing
  // one draw changes everything generated after it.
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::string hex;
  // Appends one byte as the hex text the builder takes: 0xB1 becomes "B1 ".
  auto put = [&](int byte) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[byte >> 4 & 15];
    hex += digits[byte & 15];
    hex += ' ';
  };
  // A skip count of 1 makes each row-ending byte stand for one row, which is how the loop below
  // counts.
  put(0xB1);
  put(1);
  int row = 0;
  while (row < rows) {
    // Remembers the row's command until its parameters can be written behind the row-ending byte.
    // If a row draws two commands, say 1 and then 5, the last one wins and only its two parameter
    // bytes follow.
    int special = 0;
    const int settings = pick(0, 3);
    for (int i = 0; i < settings; ++i) {
      // Bytes that belong to a setting, as in cases 3, 4, 5 and 7, are written at once, directly
      // behind it; only special commands put theirs off.
      switch (pick(0, 9)) {
        case 0: put(pick(0xC1, 0xCF)); break;                                             // volume
        case 1: put(pick(0xD1, 0xEF)); break;                                             // sample
        case 2: put(pick(0x40, 0x4F)); break;                                             // ornament
        case 3: put(pick(0x11, 0x1F)); put(pick(0, 255)); put(pick(0, 255)); put(pick(0, 63)); break;
        case 4: put(pick(0xB2, 0xBF)); put(pick(0, 255)); put(pick(0, 255)); break;      // envelope
        case 5: put(pick(0xF0, 0xFF)); put(pick(0, 63)); break;                           // ornament, sample
        case 6: put(0xB0); break;
        case 7: put(0x10); put(pick(0, 63)); break;
        // On channels A and C this draw writes nothing, so such a row just has one setting fewer.
        case 8: if (channel_b) put(pick(0x20, 0x3F)); break;                              // noise
        default: special = pick(1, 9); put(special); break;
      }
    }
    const int ending = pick(0, 9);
    // Out of ten draws, six give a note, one C0, two D0 and one 00. A 00 does not stop the loop,
    // so later rows are still written behind it.
    put(ending < 6 ? pick(0x50, 0xAF) : ending < 7 ? 0xC0 : ending < 9 ? 0xD0 : 0x00);
    switch (special) {
      // The last byte is only 00 or FF, so the final two, read low byte first as a signed number,
      // stay within -256..255: F0 FF is -16.
      case 1: case 8: put(pick(0, 4)); put(pick(0, 255)); put(pick(0, 1) ? 0xFF : 0x00); break;
      case 2: put(pick(0, 4)); put(pick(0, 255)); put(pick(0, 255)); put(pick(0, 255)); put(pick(0, 1)); break;
      case 3: case 4: case 9: put(pick(0, 31)); break;
      case 5: put(pick(0, 255)); put(pick(0, 255)); break;
      // Commands 6 and 7, and rows without a command (0), take no parameters.
      default: break;
    }
    ++row;
    if (row < rows && pick(0, 15) == 0) {  // a new skip count, staying inside the pattern
      const int skip = pick(1, 4);
      put(0xB1);
      put(skip);
      // The next row-ending byte adds the remaining one: at row 10 a skip of 4 moves the counter
      // to 13, and that byte brings it to 14.
      row += skip - 1;
    }
  }
  hex += "00";
  return hex;
}

// Keeps the module's structure valid while its contents vary: positions name only patterns that
// were built, and the loop lies inside the position list. Streams may still pick samples and
// ornaments that are not defined here.
Bytes random_module(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  Pt3Builder builder;
  builder.vortex(pick(0, 3) == 0).tempo(static_cast<std::uint8_t>(pick(1, 12)));
  const int pattern_count = pick(1, 6);
  for (int p = 0; p < pattern_count; ++p) {
    // One pattern in eight is longer than 64 rows. The three channels share the same target count.
    const int rows = pick(0, 7) == 0 ? pick(65, 128) : pick(1, 64);
    builder.pattern(p, random_stream(random, rows, false), random_stream(random, rows, true),
                    random_stream(random, rows, false));
  }
  std::vector<int> positions(static_cast<std::size_t>(pick(1, 12)));
  for (int& position : positions) position = pick(0, pattern_count - 1);
  builder.positions(positions).loop(static_cast<std::uint8_t>(pick(0, static_cast<int>(positions.size()) - 1)));
  // The count is drawn once, when the loop starts. Numbers may repeat between rounds, so a module
  // can end up with fewer samples than rounds.
  for (int s = pick(0, 3); s > 0; --s) {
    SampleDef sample{0, {}};
    for (int lines = pick(1, 4); lines > 0; --lines) {
      sample.lines.push_back({static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)),
                              static_cast<std::uint16_t>(pick(0, 65535))});
    }
    builder.sample(pick(1, 31), sample);
  }
  for (int o = pick(0, 2); o > 0; --o) {
    OrnamentDef ornament{0, {}};
    for (int steps = pick(1, 6); steps > 0; --steps) ornament.steps.push_back(static_cast<std::int8_t>(pick(-24, 24)));
    builder.ornament(pick(1, 15), ornament);
  }
  return builder.build();
}

}  // namespace

// Returns 2 without an output directory, 1 when a seed cannot be written and 0 otherwise. Files
// already in the directory under other names stay there.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kestro_make_seeds <output directory> [demo.pt3]\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);

  std::vector<Seed> seeds = fixture_seeds();
  // One generator serves all 48 modules in turn, so "random-7" depends on every draw made for the
  // seven before it.
  std::mt19937 random(20240501);
  for (int i = 0; i < 48; ++i) seeds.push_back({"random-" + std::to_string(i), random_module(random)});

  for (const Seed& seed : seeds) {
    // Binary mode keeps a 0A byte in a module from being expanded to a line ending on Windows.
    std::ofstream out(directory / (seed.name + ".pt3"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::cerr << "kestro_make_seeds: cannot write " << seed.name << "\n";
      return 1;
    }
  }
  // The demo module joins the corpus once it exists.
  if (argc > 2 && std::filesystem::is_regular_file(argv[2])) {
    // Without overwrite_existing a second run into the same directory would throw on the demo.pt3
    // left by the first.
    std::filesystem::copy_file(argv[2], directory / "demo.pt3", std::filesystem::copy_options::overwrite_existing);
  }
  return 0;
}
