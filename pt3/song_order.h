// The song order: what each position of the PT3 positions list plays.
#pragma once

#include <cstdint>

#include "pt3/module_image.h"

namespace kestro {

inline constexpr int pattern_numbers = 85;  // PT3 patterns 0..84
inline constexpr int max_positions = 256;

struct SongOrder {
  std::uint16_t position_count;               // header byte 101, 0 standing for 256: 1..256
  std::uint8_t loop_position;                 // header byte 102 as stored, not checked
  std::uint8_t order_list[max_positions];     // pattern of each scanned position; 0 for the others
  std::uint8_t pattern_used[pattern_numbers]; // 1 when a scanned position plays the pattern
  std::uint8_t highest_pattern;               // highest pattern played; 0 when none was scanned
  std::uint8_t last_pattern_reused;           // 1 when the last scanned position's pattern plays earlier too
};

// Scans the positions list up to `position_count` entries or the end
// marker 255; a list that runs off the file ends the run.
void build_song_order(const ModuleImage& image, SongOrder& order);

}  // namespace kestro
