/*
 * Copies the order list position by position, then redirects the last entry when a closing copy is
 * needed.
 */
#include "translate/pattern_numbering.h"

namespace kestro {

void number_patterns(const SongOrder& order, PatternNumbering& numbering) {
  const int last = order.position_count - 1;
  const bool copy = order.last_pattern_reused != 0;
  // Highest pattern 7 gives 8, or 9 with the copy numbered 8.
  numbering.count = order.highest_pattern + (copy ? 1 : 0) + 1;
  numbering.closing_copy = copy ? order.highest_pattern + 1 : -1;
  numbering.last_pattern = order.order_list[last];
  for (int p = 0; p < order.position_count; ++p) numbering.of_position[p] = order.order_list[p];
  // Must follow the loop, which would overwrite it.
  if (copy) numbering.of_position[last] = static_cast<std::uint8_t>(numbering.closing_copy);
}

}  // namespace kestro
