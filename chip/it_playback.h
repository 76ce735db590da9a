// What the chip sounds take from the IT side: how the IT module numbers its
// patterns, how many instruments and notes it has, and how its player counts
// tremor. The marks the chip sounds put on cells (instrument numbers, cuts,
// tremor lengths) are placed by these rules, so that they land where the IT
// writer puts the cells and play as libopenmpt plays them.
#pragma once

#include <cstdint>

#include "pt3/song_order.h"

namespace kestro::chip {

// The IT side's limits, kept equal to it/'s (it/it_instruments.h checks).
inline constexpr int max_instruments = 99;    // Impulse Tracker's and Schism Tracker's limit
inline constexpr int it_notes = 120;          // C-0..B-9
inline constexpr int first_it_note = 12;      // player note 0 is IT note 12 (C-1)
inline constexpr int middle_it_note = 60;     // C-5, where C5Speed holds
inline constexpr int it_pattern_slots = pattern_numbers + 1;  // PT3 patterns and the closing copy

// IT pattern that a song position plays: the closing copy for the last
// position when its pattern also plays earlier (as the IT writer numbers them).
int it_pattern_of_position(const SongOrder& order, int position);

// The IT's tremor counter for one channel as libopenmpt plays it: a phase
// ("on" or "off") takes its length from the tremor value in force on the tick
// it begins and counts down on the ticks of rows that carry the command; rows
// without it freeze the counter.
struct ItTremor {
  bool started;          // the channel's first tremor starts "on"
  bool on;               // the phase under way
  int length, remaining; // its length, and its ticks still to count
};

// Plays one tick of a row that carries tremor `value` (on × 16 + off, both
// above 0). True when a phase begins on this tick.
bool play_tremor_tick(ItTremor& tremor, std::uint8_t value);

}  // namespace kestro::chip
