// The IT's tremor counter for one channel as libopenmpt plays it. The walk
// (chip/cell_timing.h) runs it row by row beside the chip's own on/off
// switching, in step with the chip's frames, to find the rows whose tremor
// phase must be given another length: the counter has to run inside the
// walk, which is why it lives here and not with the translation.
//
// A phase ("on" or "off") takes its length from the tremor value in force on
// the tick it begins and counts down on the ticks of rows that carry the
// command; rows without it freeze the counter.
#pragma once

#include <cstdint>

namespace kestro::chip {

struct ItTremor {
  bool started;          // the channel's first tremor starts "on"
  bool on;               // the phase under way
  int length, remaining; // its length, and its ticks still to count
};

// Plays one tick of a row that carries tremor `value` (on × 16 + off, both
// above 0). True when a phase begins on this tick.
bool play_tremor_tick(ItTremor& tremor, std::uint8_t value);

}  // namespace kestro::chip
