#include "web/kestro_wasm.h"

#include <cstdio>
#include <cstring>

#include "base/console_text.h"
#include "driver/run.h"
#include "web/chip_render.h"

namespace {

// Room for a run's console text: the banner, the "Converting: " line with a
// name of up to a path's length, and one message.
constexpr int console_bytes = 16384;
char console_text[console_bytes + 1];
int console_length = 0;

kestro::web::ChipSong chip_song;
kestro::web::ChipBlock chip_block;

// Runs `step` with the console text going into console_text.
template <typename Step>
auto with_console(Step step) {
  std::memset(console_text, 0, sizeof console_text);
  console_length = 0;
  std::FILE* console = fmemopen(console_text, console_bytes, "w");
  kestro::set_console(console);
  const auto result = step();
  if (console != nullptr) {
    std::fflush(console);
    console_length = static_cast<int>(std::ftell(console));
    std::fclose(console);
  }
  kestro::set_console(nullptr);
  console_text[console_length] = '\0';
  return result;
}

}  // namespace

extern "C" int kestro_web_run(int count, const char* const* arguments) {
  return with_console([&] { return kestro::run_kestro(count, arguments); });
}

extern "C" const char* kestro_web_console() { return console_text; }

extern "C" int kestro_web_console_length() { return console_length; }

extern "C" int kestro_web_chip_open(const unsigned char* bytes, int length, int sample_rate, int mono) {
  const bool opened = with_console([&] {
    return kestro::web::open_chip_song(bytes, static_cast<std::size_t>(length), sample_rate, mono != 0, chip_song);
  });
  return opened ? chip_song.frames : -1;
}

extern "C" int kestro_web_chip_loop_frame() { return chip_song.loop_frame; }

extern "C" int kestro_web_chip_render() {
  kestro::web::render_chip_block(chip_block);
  return chip_block.frames;
}

extern "C" const float* kestro_web_chip_left() { return chip_block.left; }
extern "C" const float* kestro_web_chip_right() { return chip_block.right; }
extern "C" const float* kestro_web_chip_levels() { return chip_block.levels; }
