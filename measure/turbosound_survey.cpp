// kestro-turbosound-survey: what the TurboSound songs among PT3 files are
// made of, as the chip model plays both chips. For every TurboSound file
// (two modules and a trailer, or one shared module) it prints the form and
// layout, each module's header facts, and then, from both chips played frame
// by frame:
//   - each chip's first pass (frames until it wraps to its loop),
//   - the order boundaries (frames where a chip enters a position) and the
//     rows (frames where a chip reads a row) of chip 1's first pass: on both
//     chips at once, or on one only, with the rows that are out of phase,
//   - the (chip 1 pattern, chip 2 pattern) pairs at chip 1's boundaries and
//     how many are distinct,
//   - where the pair of chip states first repeats at one of chip 1's
//     boundaries: the orders of the song with its loop unrolled, and the
//     order the jump goes back to.
// Files that are not TurboSound songs are passed over. A run of the chip
// model only: nothing is converted.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "chip/pt3_player.h"
#include "base/failure.h"
#include "pt3/turbosound.h"

namespace fs = std::filesystem;
using namespace kestro;

namespace {

constexpr int frame_limit = 500000;  // ten thousand seconds of both chips
constexpr int rows_shown = 12;       // out-of-phase rows listed per file

struct Song {
  SongFile file;
  TurboSoundLayout layout;
  ModuleImage images[turbosound_chips];
  SongOrder orders[turbosound_chips];
};

int pattern_of(const chip::PlayerState& chip, const SongOrder& order) {
  const std::uint8_t listed = order.order_list[chip.position];
  return chip.mirrored_patterns ? second_chip_pattern(chip.pattern_base, listed) : listed;
}

// What has to repeat for the two chips to play on as they did: where each
// stands in its song and in its pattern.
using ChipState = std::tuple<int, int, int, int, int>;
ChipState state_of(const chip::PlayerState& chip) {
  return {chip.position, chip.rows_in_pattern, chip.channels[0].skip_counter, chip.tempo_counter, chip.tempo};
}

void print_module(int chip, const ModuleImage& image, const SongOrder& order) {
  std::printf("  module %d: \"%s\" by \"%s\", version %c, tempo %d, %d positions, loop %d, patterns:", chip,
              image.song_title, image.song_author, module_byte(image, pt3_header::version),
              module_byte(image, pt3_header::tempo), order.position_count, order.loop_position);
  for (int i = 0; i < order.position_count; ++i) std::printf(" %d", order.order_list[i]);
  int used = 0;
  for (std::uint8_t flag : order.pattern_used) used += flag;
  std::printf(" (%d distinct)\n", used);
}

void survey(const fs::path& path) {
  auto song = std::make_unique<Song>();
  try {
    load_song_file(path.string().c_str(), song->file);
    read_song_modules(song->file, song->layout, song->images[0], song->orders[0], song->images[1], song->orders[1]);
  } catch (const RunEnded&) {
    // Refused as any module would be, with its message.
    std::printf("%s: refused\n", path.filename().string().c_str());
    return;
  }
  if (song->layout.form == one_chip) return;
  const bool shared = song->layout.form == shared_module;
  std::printf("%s: %d bytes, ", path.filename().string().c_str(), song->file.length);
  if (shared) {
    std::printf("one shared module, base %d\n", song->layout.base);
  } else {
    std::printf("two modules at 0 (%d bytes) and %d (%d bytes)\n", song->layout.module_length[0],
                song->layout.module_offset[1], song->layout.module_length[1]);
  }
  for (int c = 0; c < (shared ? 1 : 2); ++c) print_module(c + 1, song->images[c], song->orders[c]);

  chip::TwoChipSong chips{};
  chips.layout = song->layout;
  for (int c = 0; c < turbosound_chips; ++c) {
    chips.modules[c] = &song->images[shared ? 0 : c];
    chips.orders[c] = &song->orders[shared ? 0 : c];
  }
  auto player = std::make_unique<chip::TwoChipPlayer>();
  chip::start_two_chips(chips, *player);

  int first_pass[2] = {-1, -1};
  int entries[3] = {};  // in chip 1's first pass: both, chip 1 only, chip 2 only
  int rows[3] = {};
  int shown = 0;
  int last_row[2] = {0, 0};
  std::vector<std::pair<int, int>> pairs;        // at chip 1's boundaries, first pass
  std::vector<std::pair<int, int>> unrolled;     // the same after chip 1's wrap, up to the repeat
  int unrolled_mid_pattern = 0;                  // of those, where chip 2 was inside a pattern
  std::vector<int> boundary_frames;              // the frame of each order's start
  std::map<std::pair<ChipState, ChipState>, int> seen;  // boundary state → its order
  int boundaries = 0;
  int repeat_order = -1, repeat_frame = -1, jump_order = -1;
  // Frame 0 counts as entering position 0: the start entered it, and the
  // first rows are read on that frame.
  int seen_rows[2] = {0, 0};
  int seen_entries[2] = {0, 0};
  int tempo_differs = 0;
  for (int f = 0; f < frame_limit; ++f) {
    chip::AyFrame frames[turbosound_chips];
    chip::play_two_chip_frame(chips, *player, frames);
    bool entered[2], row[2];
    for (int c = 0; c < 2; ++c) {
      const chip::PlayerState& p = player->chips[c];
      entered[c] = p.positions_entered != seen_entries[c];
      row[c] = p.rows_read != seen_rows[c];
      seen_entries[c] = p.positions_entered;
      seen_rows[c] = p.rows_read;
      if (p.wrapped && first_pass[c] < 0) first_pass[c] = f;
      if (row[c]) last_row[c] = f;
    }
    // The frame counts from 0, and the rows of frame f were read during it.
    const bool in_first_pass = first_pass[0] < 0 || f < first_pass[0];
    if (in_first_pass) {
      if (row[0] && player->chips[0].tempo != player->chips[1].tempo) ++tempo_differs;
      if (entered[0] || entered[1]) ++entries[entered[0] && entered[1] ? 0 : entered[0] ? 1 : 2];
      if (row[0] || row[1]) {
        ++rows[row[0] && row[1] ? 0 : row[0] ? 1 : 2];
        if (row[0] != row[1] && shown < rows_shown) {
          const int other = row[0] ? 1 : 0;
          std::printf("    frame %d: row of chip %d only (position %d, row %d; tempo %d/%d; chip %d's last row at %d)\n",
                      f, row[0] ? 1 : 2, player->chips[0].position, player->chips[0].rows_in_pattern,
                      player->chips[0].tempo, player->chips[1].tempo, other + 1, last_row[other]);
          ++shown;
        }
      }
    }
    if (entered[0] && repeat_order < 0) {
      const std::pair<int, int> pair{pattern_of(player->chips[0], *chips.orders[0]),
                                     pattern_of(player->chips[1], *chips.orders[1])};
      (in_first_pass ? pairs : unrolled).push_back(pair);
      if (!in_first_pass && !entered[1]) ++unrolled_mid_pattern;
      const auto key = std::pair{state_of(player->chips[0]), state_of(player->chips[1])};
      const auto found = seen.find(key);
      if (found != seen.end()) {
        // The repeating boundary is the jump's, not an order of its own.
        (in_first_pass ? pairs : unrolled).pop_back();
        if (!in_first_pass && !entered[1]) --unrolled_mid_pattern;
        repeat_order = boundaries;
        repeat_frame = f;
        jump_order = found->second;
      } else {
        seen[key] = boundaries++;
        boundary_frames.push_back(f);
      }
    }
    if (repeat_order >= 0 && first_pass[1] >= 0) break;
  }
  std::set<std::pair<int, int>> distinct(pairs.begin(), pairs.end());
  std::printf("  first pass: chip 1 %d frames, chip 2 %d frames\n", first_pass[0], first_pass[1]);
  std::printf("  positions entered in chip 1's first pass: %d together, %d chip 1 only, %d chip 2 only\n", entries[0],
              entries[1], entries[2]);
  std::printf("  rows in chip 1's first pass: %d together, %d chip 1 only, %d chip 2 only\n", rows[0], rows[1],
              rows[2]);
  std::printf("  rows of chip 1 read under another tempo than chip 2's: %d\n", tempo_differs);
  std::printf("  pairs at chip 1's boundaries, first pass: %zu, %zu distinct:", pairs.size(), distinct.size());
  for (const auto& [a, b] : pairs) std::printf(" %d/%d", a, b);
  std::printf("\n");
  if (!unrolled.empty()) {
    std::set<std::pair<int, int>> all = distinct;
    all.insert(unrolled.begin(), unrolled.end());
    std::printf("  pairs after chip 1's wrap, up to the repeat: %zu (%d with chip 2 inside a pattern), %zu distinct "
                "in all:",
                unrolled.size(), unrolled_mid_pattern, all.size());
    for (const auto& [a, b] : unrolled) std::printf(" %d/%d", a, b);
    std::printf("\n");
  }
  if (repeat_order < 0) {
    std::printf("  no repeat of both chips' states within %d frames\n", frame_limit);
  } else {
    std::printf("  states repeat at chip 1's boundary %d (frame %d): %d orders, the jump to order %d (frame %d)\n",
                repeat_order, repeat_frame, repeat_order, jump_order, boundary_frames[static_cast<std::size_t>(jump_order)]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) inputs.emplace_back(argv[i]);
  if (inputs.empty()) inputs.emplace_back(KESTRO_DEFAULT_CORPUS);
  std::vector<fs::path> files;
  for (const fs::path& input : inputs) {
    if (fs::is_directory(input)) {
      for (const auto& entry : fs::directory_iterator(input)) {
        if (entry.path().extension() == ".pt3") files.push_back(entry.path());
      }
    } else {
      files.push_back(input);
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) survey(file);
  return 0;
}
