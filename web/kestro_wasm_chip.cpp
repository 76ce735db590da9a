// The chip's sound for the page's worker: the C side of web/kestro_wasm.h's
// kestro_web_chip_* over web/chip_render.h.
#include "web/chip_render.h"
#include "web/kestro_wasm.h"

namespace {

// Written only when an opening succeeds; after a -1 it keeps what it held before.
kestro::web::ChipSong chip_song;
// Static because each side holds 192000 floats, too much for a small stack; the getters' pointers
// therefore stay the same between calls.
kestro::web::ChipBlock chip_block;

struct Opening {
  const unsigned char* bytes;
  int length, sample_rate, mono;
};

int open_song(void* context) {
  const auto& opening = *static_cast<Opening*>(context);
  // The condition runs first, so chip_song is already filled when its frames are read.
  return kestro::web::open_chip_song(opening.bytes, static_cast<std::size_t>(opening.length), opening.sample_rate,
                                     opening.mono != 0, chip_song)
             ? chip_song.frames
             : -1;
}

}  // namespace

extern "C" int kestro_web_chip_open(const unsigned char* bytes, int length, int sample_rate, int mono) {
  Opening opening{bytes, length, sample_rate, mono};
  return kestro::web::with_console(open_song, &opening);
}

extern "C" int kestro_web_chip_loop_frame() { return chip_song.loop_frame; }

// Overwrites the previous block, so its samples must be copied out first. At 44100 Hz a frame is
// 882 samples a side.
extern "C" int kestro_web_chip_render() {
  kestro::web::render_chip_block(chip_block);
  return chip_block.frames;
}

extern "C" const float* kestro_web_chip_left() { return chip_block.left; }
extern "C" const float* kestro_web_chip_right() { return chip_block.right; }
extern "C" const float* kestro_web_chip_levels() { return chip_block.levels; }
