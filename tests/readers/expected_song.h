// What an IT reader should see in the file that kestro writes from a PT3
// module, worked out from the decoded grid and the song order, never from
// the written bytes: a packing fault then cannot agree with itself.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"

namespace kestro::testing {

inline constexpr int it_no_note = -1;
inline constexpr int it_note_cut = 254;
inline constexpr int it_no_volume = -1;
inline constexpr int it_order_end = 255;
// One chip: A, B, C; speed; a flow command with no free slot. Two chips: six, then those two.
inline constexpr int it_channels_used = 8;

// One cell in IT terms: IT note 0..119 or 254, instrument, volume column
// "set volume" 0..64, effect letter and value.
struct ItCell {
  int note = it_no_note;
  int instrument = 0;
  int volume = it_no_volume;
  char command = 0;  // 'A'..'Z', 0 = none
  int value = 0;
  bool operator==(const ItCell&) const = default;
};

std::string describe(const ItCell& cell);

using ItRow = std::array<ItCell, it_channels_used>;

struct ExpectedPattern {
  bool written = false;  // pointer 0 when the PT3 pattern is not played
  int rows = 0;          // Rows field of a written pattern
  std::vector<ItRow> cells;
};

struct ExpectedSong {
  std::string title;    // the Song Name field: first 25 characters of the PT3 title
  std::string message;  // "Music: title\r   by: author", without the closing 0
  int initial_speed = 0;
  std::vector<int> orders;  // every OrdNum entry, the end marker 255 included
  std::vector<ExpectedPattern> patterns;
  int played_ticks = 0;     // the song once through, at the speeds in force
  double duration_seconds = 0;  // played_ticks at 50 ticks a second (IT tempo 125)
};

using VolumeEntries = std::array<int, 16>;
inline constexpr VolumeEntries default_volumes = {0, 0, 0, 1, 1, 2, 2, 4, 5, 8, 11, 16, 22, 32, 45, 64};

ExpectedSong expected_song(const Bytes& pt3, const VolumeEntries& volumes);

}  // namespace kestro::testing
