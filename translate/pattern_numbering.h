// The IT pattern numbering of a PT3 song, the one place it is decided: the
// PT3 patterns keep their numbers, and a closing copy of the last position's
// pattern follows when that pattern also plays earlier, so that only the
// copy carries the jump to the loop position.
#pragma once

#include "pt3/song_order.h"
#include "song/song.h"

namespace kestro {

struct PatternNumbering {
  int count;          // PatNum: highest pattern + closing copy + 1
  int closing_copy;   // IT number of the copy, or −1
  int last_pattern;   // PT3 pattern of the last position
  // The IT pattern each position plays (the copy for the last, when there is one).
  std::uint8_t of_position[max_song_orders];
};

void number_patterns(const SongOrder& order, PatternNumbering& numbering);

// The PT3 pattern that IT pattern `it_pattern` is made from.
inline int pt3_pattern_of(const PatternNumbering& numbering, int it_pattern) {
  return it_pattern == numbering.closing_copy ? numbering.last_pattern : it_pattern;
}

}  // namespace kestro
