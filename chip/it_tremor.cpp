/*
 * Counts one channel's tremor, taking a new length from the value only at its start or when a
 * phase runs out.
 */
#include "chip/it_tremor.h"

namespace kestro::chip {

bool play_tremor_tick(ItTremor& tremor, std::uint8_t value) {
  const bool begins = !tremor.started || tremor.remaining == 0;
  if (begins) {
    tremor.on = !tremor.started || !tremor.on;
    tremor.started = true;
    tremor.length = tremor.remaining = tremor.on ? value >> 4 : value & 0x0F;
  }
  --tremor.remaining;
  return begins;
}

}  // namespace kestro::chip
