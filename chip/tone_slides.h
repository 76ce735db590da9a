// PT3's tone slides and portamento as IT pitch slides, row by row. The chip
// moves the tone period by a fixed step every few frames, so a slide's speed
// in cents depends on the period; IT's linear slides move the pitch by a fixed
// fraction of a semitone a tick. The walk follows the chip's period path
// through each row's frames beside what the IT plays, and gives each row the
// slide (E, F or G, fine or extra-fine where a row moves less than a tick's
// unit) that keeps the IT's pitch closest to the chip's, starting from where
// the rows before left the IT: the errors do not add up.
#pragma once

#include <cstdint>

#include "chip/cell_timing.h"
#include "chip/chip_sounds.h"
#include "chip/pt3_player.h"

namespace kestro::chip {

// IT's linear slides: E, F and G move the pitch by xx sixteenths of a
// semitone on every tick but a row's first; the fine forms (xx = F1..FF) by
// x sixteenths and the extra-fine ones (E1..EF) by x sixty-fourths, once,
// on the row's first tick.
inline constexpr double it_slide_unit_cents = 100.0 / 16;
inline constexpr double it_extra_fine_unit_cents = 100.0 / 64;

// The chip's slide on one channel as its frames move it, and where the IT's
// slides have taken the channel's pitch, both in cents from the note's own.
struct SlideTrack {
  bool active;             // a slide or portamento runs
  bool portamento;
  std::uint8_t note;       // the note the slide's period counts from
  std::uint8_t target;     // portamento: the note it glides to
  std::int16_t value, step, target_difference;
  std::uint8_t delay, counter;
  double it_cents;         // the IT's pitch slid so far
};

void start_slide(SlideTrack& track);

// Follows the row's `row_ticks` frames of the channel's slide, after the
// channel has read the row (`note_on_row`: it started a note or release),
// and marks the IT cell with the slide that follows it. Clears the
// channel's slide_read, which tells a row that read a slide.
void track_slide(SlideTrack& track, ChannelState& ch, const TuningChoice& tuning, const WalkPlace& place,
                 int row_ticks, bool note_on_row, int channel, ChipSounds& sounds);

}  // namespace kestro::chip
