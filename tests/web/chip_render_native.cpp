// The chip render of the page, run natively: the same C++ (web/chip_render.h)
// on the same module, for the browser tests to hold the page's samples
// against, sample for sample.
//
//   chip_render_native MODULE SAMPLE_RATE
//
// prints "frames F loop L samples S left SHA256 right SHA256": the song's
// frames, its loop frame, samples a side, and the SHA-256 of each side's
// floats as little-endian bytes (what a Float32Array holds in the page); or
// kestro's message for a module it refuses, with exit code 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/console_text.h"
#include "tests/support/sha256.h"
#include "web/chip_render.h"

namespace {

kestro::web::ChipBlock block;

void append(kestro::testing::Bytes& bytes, const float* samples, int count) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(samples);
  bytes.insert(bytes.end(), first, first + count * sizeof(float));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: chip_render_native MODULE SAMPLE_RATE\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const kestro::testing::Bytes module((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int sample_rate = std::atoi(argv[2]);
  kestro::web::ChipSong song;
  if (!kestro::web::open_chip_song(module.data(), module.size(), sample_rate, false, song)) return 1;
  const int per_frame = sample_rate / kestro::web::chip_frame_rate;
  kestro::testing::Bytes left, right;
  for (kestro::web::render_chip_block(block); block.frames > 0; kestro::web::render_chip_block(block)) {
    append(left, block.left, block.frames * per_frame);
    append(right, block.right, block.frames * per_frame);
  }
  std::printf("frames %d loop %d samples %zu left %s right %s\n", song.frames, song.loop_frame,
              left.size() / sizeof(float), kestro::testing::sha256_hex(left).c_str(),
              kestro::testing::sha256_hex(right).c_str());
  return 0;
}
