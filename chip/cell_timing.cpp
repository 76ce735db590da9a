#include "chip/cell_timing.h"

namespace kestro::chip {
namespace {

// At a row where PT3 starts its on/off switching afresh with the same times
// (a note with the command), the chip begins an "on" phase on the row's first
// tick. Where the IT's phase under way would not end there as an "off" phase,
// the row that began it gets a length that makes it so: an "off" phase ends
// on that tick, an "on" phase lasts on through the chip's on time. Only a
// phase that begins alone of its kind on its row, in a first position's
// grid, and whose following row (if any) can take the usual value back.
void realign_tremor(TremorTrack& t, int on_time, int channel, ChipSounds& sounds) {
  if (!t.it.on && t.it.remaining == 0) return;  // in step already
  const int length = t.it.length - t.it.remaining + (t.it.on ? on_time : 0);
  if (length < 1 || length > 15 || t.begin_slot < 0 || !t.begin_alone) return;
  if (t.next_row != -2 && t.next_slot < 0) return;
  std::uint8_t& cell = sounds.cell_tremor[t.begin_slot][t.begin_row][channel];
  if (cell != 0) return;
  cell = static_cast<std::uint8_t>(t.it.on ? length << 4 | (t.value & 0x0F) : (t.value & 0xF0) | length);
  if (t.next_row >= 0) {
    std::uint8_t& next = sounds.cell_tremor[t.next_slot][t.next_row][channel];
    if (next == 0) next = t.value;
  }
  t.it.length = length;
  t.it.remaining = t.it.on ? on_time : 0;
}

}  // namespace

void start_timing(ChannelTiming& timing) {
  timing.off_for_good_in = -1;
  timing.tremor = TremorTrack{};
}

void track_tremor(ChannelTiming& timing, const ChannelState& ch, const WalkPlace& place, int row_ticks,
                  bool note_on_row, int channel, ChipSounds& sounds) {
  TremorTrack& t = timing.tremor;
  // On/off without an off time is a cut, not tremor.
  const bool carries = (ch.on_off_counter > 0 || ch.on_off_read) && (ch.on_time & 0x0F) != 0 && (ch.off_time & 0x0F) != 0;
  if (!carries) return;  // rows without the command freeze the counter
  const std::uint8_t value = static_cast<std::uint8_t>((ch.on_time & 0x0F) << 4 | (ch.off_time & 0x0F));
  if (ch.on_off_read && note_on_row && t.it.started && value == t.value)
    realign_tremor(t, ch.on_time & 0x0F, channel, sounds);
  t.value = value;
  const bool usable = place.in_grid && place.first_pass;
  if (t.it.started && t.next_row == -2) {
    t.next_slot = usable ? place.slot : -1;
    t.next_row = place.row;
  }
  // A pattern played again plays the lengths its first position was given.
  const std::uint8_t stated = place.in_grid ? sounds.cell_tremor[place.slot][place.row][channel] : 0;
  const std::uint8_t played = stated != 0 ? stated : value;
  int begun[2] = {0, 0};  // phases begun on this row: off, on
  for (int tick = 0; tick < row_ticks; ++tick) {
    if (!play_tremor_tick(t.it, played)) continue;
    t.begin_slot = usable ? place.slot : -1;
    t.begin_row = place.row;
    t.begin_alone = ++begun[t.it.on ? 1 : 0] == 1;
    t.next_row = -2;
  }
}

int on_time_ending(ChannelTiming& timing, ChannelState& ch, bool note_sounding, const WalkPlace& place,
                   int row_ticks, int channel, ChipSounds& sounds) {
  int& ticks = timing.off_for_good_in;
  if (ch.on_off_read) {
    ch.on_off_read = false;
    ticks = ch.off_time == 0 && ch.on_off_counter > 0 ? ch.on_off_counter : -1;
  } else if (ch.on_off_counter == 0 || !note_sounding) {
    ticks = -1;  // a note or a slide ended the switching
  }
  if (ticks < 0) return -1;
  if (ticks >= row_ticks) {
    ticks -= row_ticks;
    return -1;
  }
  if (place.in_grid && ticks > 0 && ticks < 16) {
    std::uint8_t& cell = sounds.cell_cut_tick[place.slot][place.row][channel];
    if (cell == 0) cell = static_cast<std::uint8_t>(ticks);
  }
  const int ending = ticks;
  ticks = -1;
  return ending;
}

}  // namespace kestro::chip
