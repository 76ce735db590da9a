/*
 * Finds the IT pattern a song position plays, and counts a channel's tremor, switching phase
 * whenever the ticks of the current one run out.
 */
#include "chip/it_playback.h"

namespace kestro::chip {

int it_pattern_of_position(const SongOrder& order, int position) {
  const int last = order.position_count - 1;
  if (position == last && order.last_pattern_reused != 0) return order.highest_pattern + 1;
  return order.order_list[position];
}

bool play_tremor_tick(ItTremor& tremor, std::uint8_t value) {
  const bool begins = !tremor.started || tremor.remaining == 0;
  if (begins) {
    tremor.on = !tremor.started || !tremor.on;
    tremor.started = true;
    // Value 0x32 gives three ticks on, then two off.
    tremor.length = tremor.remaining = tremor.on ? value >> 4 : value & 0x0F;
  }
  --tremor.remaining;
  return begins;
}

}  // namespace kestro::chip
