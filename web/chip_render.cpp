#include "web/chip_render.h"

#include "base/failure.h"
#include "chip/ay_render.h"
#include "chip/pt3_player.h"
#include "pt3/module_image.h"
#include "pt3/song_order.h"

namespace kestro::web {
namespace {

// Frame counting: the frame the song enters its loop position first.
struct LoopWatch {
  int frame;
  int loop_frame;
  std::uint8_t loop_position;
};

// The song being rendered; one at a time, statically allocated (the player's
// context points at the watch here, never at a stack frame).
struct ChipRecords {
  ModuleImage image;
  SongOrder order;
  chip::PlayerState player;
  chip::AyChipRender render;
  LoopWatch watch;
  int samples_per_frame;
  int frames;       // the song's frames to render
  int next_frame;   // frames rendered so far
  int loop_frame;
};
ChipRecords records;

void watch_loop(const chip::PlayerState& player, void* context) {
  auto& watch = *static_cast<LoopWatch*>(context);
  if (watch.loop_frame < 0 && player.position == watch.loop_position) watch.loop_frame = watch.frame;
}

// A meter's level of one channel in one frame: its DAC level while tone or
// noise sounds, the envelope's highest level when the envelope drives it.
float channel_level(const chip::AyFrame& frame, int channel) {
  const std::uint8_t mixer = frame.r[chip::r_mixer];
  const bool sounds = (mixer >> channel & 1) == 0 || (mixer >> (3 + channel) & 1) == 0;
  const std::uint8_t volume = frame.r[chip::r_volume + channel];
  const int level = (volume & chip::volume_from_envelope) != 0 ? 15 : volume & 15;
  return sounds ? static_cast<float>(chip::ay_level_amplitude[level]) : 0.0f;
}

}  // namespace

bool open_chip_song(const std::uint8_t* bytes, std::size_t size, int sample_rate, bool mono, ChipSong& song) {
  records.frames = records.next_frame = 0;  // a song refused renders nothing
  if (sample_rate <= 0 || sample_rate > chip_highest_rate || sample_rate % chip_frame_rate != 0) return false;
  try {
    load_module_from_memory(bytes, size, records.image);
    build_song_order(records.image, records.order);
    // A first pass counts the frames to the loop without rendering them.
    LoopWatch& watch = records.watch;
    watch = {0, -1, records.order.loop_position};
    records.player = chip::PlayerState{};
    chip::start_player(records.image, records.order, records.player);
    records.player.on_position = watch_loop;
    records.player.context = &watch;
    chip::AyFrame frame;
    for (; watch.frame < chip_longest_song; ++watch.frame) {
      chip::play_frame(records.image, records.order, records.player, frame);
      if (records.player.wrapped) break;  // this frame is the loop's first
    }
    records.frames = watch.frame;
    records.loop_frame = watch.loop_frame >= 0 && watch.loop_frame < watch.frame ? watch.loop_frame : 0;
    records.player = chip::PlayerState{};  // the render's pass is told of nothing
    chip::start_player(records.image, records.order, records.player);
  } catch (const RunEnded&) {
    return false;
  }
  chip::start_chip_render(records.render, sample_rate, mono);
  records.samples_per_frame = sample_rate / chip_frame_rate;
  records.next_frame = 0;
  song = {records.frames, records.loop_frame};
  return true;
}

void render_chip_block(ChipBlock& block) {
  block.frames = 0;
  chip::AyFrame frame;
  while (block.frames < chip_block_frames && records.next_frame < records.frames) {
    chip::play_frame(records.image, records.order, records.player, frame);
    const int at = block.frames * records.samples_per_frame;
    chip::render_chip_frame(records.render, frame, block.left + at, block.right + at, records.samples_per_frame);
    for (int channel = 0; channel < chip::ay_channels; ++channel) {
      block.levels[block.frames * chip::ay_channels + channel] = channel_level(frame, channel);
    }
    ++block.frames;
    ++records.next_frame;
  }
}

}  // namespace kestro::web
