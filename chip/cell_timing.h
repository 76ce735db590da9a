// The walk's cell timing: where PT3's on/off switching (special command 5)
// needs more of an IT cell than a note and an instrument. With an off time
// of 0 the chip falls silent for good when the on time ends, so the note is
// cut there (a cut cell, or SCx inside the row); with an off time, IT's
// tremor follows it, and where PT3 starts the switching afresh with a note
// while the IT's tremor runs on, the phase spanning that row is given a
// length that lands it on the chip's frames.
#pragma once

#include <cstdint>

#include "chip/chip_sounds.h"
#include "chip/it_tremor.h"
#include "chip/pt3_player.h"

namespace kestro::chip {

// Where the walk stands: the IT pattern and row it reads.
struct WalkPlace {
  int slot, row;
  bool in_grid;     // the slot and row are cells of the IT's patterns
  bool first_pass;  // the walk plays the pattern's first position
};

// The IT's tremor for one channel, and the rows its phases began on, so that
// a phase can be given another length once the chip shows where it must end.
struct TremorTrack {
  ItTremor it;
  std::uint8_t value;         // the value in force (on × 16 + off)
  int begin_slot, begin_row;  // the row where the phase began (slot −1: not in a first position's grid)
  bool begin_alone;           // no other phase of its kind began on that row
  int next_slot, next_row;    // the row after it that carries tremor (slot −1: none yet)
};

struct ChannelTiming {
  // Ticks from the current row's start to the end of an on time that has an
  // off time of 0 (the chip then stays silent until a note), −1: none.
  int off_for_good_in;
  TremorTrack tremor;
};

// The timing of a channel at the song's start.
void start_timing(ChannelTiming& timing);

// Follows the IT's tremor counter through the row's `row_ticks` ticks, as
// libopenmpt counts it, where the row carries tremor (PT3's switching runs,
// with an off time), and realigns it where a note on the row restarts the
// switching. Writes the cells' tremor lengths to `sounds`.
void track_tremor(ChannelTiming& timing, const ChannelState& ch, const WalkPlace& place, int row_ticks,
                  bool note_on_row, int channel, ChipSounds& sounds);

// Where the on time of switching without an off time ends inside this row:
// the tick (0..row_ticks−1) from the row's start, −1 where it does not end
// here. A tick inside the row is written to the cell's cut tick. Clears the
// channel's on_off_read, which tells a row that read the command.
int on_time_ending(ChannelTiming& timing, ChannelState& ch, bool note_sounding, const WalkPlace& place,
                   int row_ticks, int channel, ChipSounds& sounds);

}  // namespace kestro::chip
