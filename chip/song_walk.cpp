#include "chip/song_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "chip/sound_analysis.h"

namespace kestro::chip {
namespace {

// Zeroes a fixed-size table of plain values (counts, flags, cell bytes) in place:
// the records are static and too large to rebuild on the stack.
template <typename Table>
void clear_table(Table& table) {
  static_assert(std::is_trivially_copyable_v<Table>);
  std::memset(&table, 0, sizeof table);
}

struct Walk {
  const ModuleImage* image;
  const SongOrder* order;
  const std::uint8_t* slot_of_position;
  SoundTraitsCache* traits;
  SongWalk* walk;
  ChipSounds* sounds;
};

int key_index(SongWalk& walk, const InstrumentKey& key) {
  for (int k = 0; k < walk.key_count; ++k) {
    if (same_key(walk.keys[k].key, key)) return k;
  }
  if (walk.key_count < max_keys) {
    KeyUse& use = walk.keys[walk.key_count];
    use = KeyUse{};
    use.key = key;
    return walk.key_count++;
  }
  int nearest = 0;  // no room: the nearest key there is
  for (int k = 1; k < walk.key_count; ++k) {
    if (distance(walk.keys[k].key, key) < distance(walk.keys[nearest].key, key)) nearest = k;
  }
  return nearest;
}

void end_note(SongWalk& walk, int channel, int frame) {
  const int k = walk.sounding_key[channel];
  if (k < 0) return;
  const int lasted = std::clamp(frame - walk.sounding_since[channel], 0, lasting_ticks);
  ++walk.keys[k].lasting[lasted];
  walk.sounding_key[channel] = -1;
}

// The note counted for its key: how often each note plays, with which
// envelope period, and from which frame it sounds. Returns the key.
int count_note(const Walk& w, const NoteStart& start) {
  SongWalk& walk = *w.walk;
  InstrumentKey key{start.sample, start.ornament, start.envelope_on,
                    static_cast<std::uint8_t>(start.envelope_on ? start.envelope_shape : 0), 0};
  if (key.envelope_on && envelope_alone(*w.image, *w.traits, key)) key.envelope_period = start.envelope_period;
  const int k = key_index(walk, key);
  KeyUse& use = walk.keys[k];
  ++use.notes;
  if (use.note_count[start.note] < 0xFFFF) ++use.note_count[start.note];
  // Majority vote for the envelope period that goes with the note.
  if (use.period_votes[start.note] == 0) {
    use.note_envelope_period[start.note] = start.envelope_period;
    use.period_votes[start.note] = 1;
  } else if (use.note_envelope_period[start.note] == start.envelope_period) {
    if (use.period_votes[start.note] < 0xFFFF) ++use.period_votes[start.note];
  } else {
    --use.period_votes[start.note];
  }
  walk.sounding_key[start.channel] = k;
  walk.sounding_since[start.channel] = start.frame;
  walk.note_on_row[start.channel] = true;
  return k;
}

// The cell that starts the note learns its key, note and volume: the
// pattern's first position decides.
void mark_note_cell(const Walk& w, const NoteStart& start, int key) {
  const int slot = w.slot_of_position[start.position];
  if (slot < 0 || slot >= pattern_slots || start.grid_row < 0 || start.grid_row >= grid_rows) return;
  std::uint16_t& cell = w.walk->cell_key[slot][start.grid_row][start.channel];
  if (cell != 0) return;
  cell = static_cast<std::uint16_t>(key + 1);
  w.walk->cell_note[slot][start.grid_row][start.channel] = start.note;
  w.sounds->cell_volume[slot][start.grid_row][start.channel] = start.volume;
}

void on_note(const NoteStart& start, void* context) {
  const Walk& w = *static_cast<Walk*>(context);
  end_note(*w.walk, start.channel, start.frame);
  if (start.release) return;
  mark_note_cell(w, start, count_note(w, start));
}

void on_position(const PlayerState& player, void* context) {
  const Walk& w = *static_cast<Walk*>(context);
  SongWalk& walk = *w.walk;
  const int slot = w.slot_of_position[player.position];
  walk.slot = slot;
  walk.rows_read = 0;
  walk.first_pass = slot >= 0 && slot < pattern_slots && !walk.slot_entered[slot];
  if (!walk.first_pass) return;
  walk.slot_entered[slot] = true;
  for (int c = 0; c < ay_channels; ++c) {
    const ChannelState& ch = player.channels[c];
    // The walk plays no frames, so the counter stays above 0 from the
    // command to the note that stops it.
    if (ch.on_off_counter == 0 || ch.off_time == 0) continue;  // an off time of 0 is a cut, not tremor
    w.sounds->run_in_on_off[slot][c] = static_cast<std::uint8_t>((ch.on_time & 0x0F) << 4 | (ch.off_time & 0x0F));
  }
}

void on_row(const PlayerState& player, void* context) {
  const Walk& w = *static_cast<Walk*>(context);
  SongWalk& walk = *w.walk;
  const int row = walk.rows_read++;
  const bool envelope_changed =
      player.envelope_shape != walk.last_shape || player.envelope_base != walk.last_envelope_base;
  walk.last_shape = player.envelope_shape;
  walk.last_envelope_base = player.envelope_base;
  bool note_on_row[ay_channels];
  for (int c = 0; c < ay_channels; ++c) {
    note_on_row[c] = walk.note_on_row[c];
    walk.note_on_row[c] = false;
  }
  const WalkPlace place{walk.slot, row, walk.slot >= 0 && walk.slot < pattern_slots && row < grid_rows,
                        walk.first_pass};
  const int ticks = frames_per_row(walk.player);
  for (int c = 0; c < ay_channels; ++c)
    track_tremor(walk.timing[c], walk.player.channels[c], place, ticks, note_on_row[c], c, *w.sounds);
  for (int c = 0; c < ay_channels; ++c) {
    const int ending = on_time_ending(walk.timing[c], walk.player.channels[c], walk.sounding_key[c] >= 0, place,
                                      ticks, c, *w.sounds);
    if (ending < 0) continue;
    if (place.in_grid && ending == 0) walk.silenced[place.slot][row][c] = true;
    end_note(walk, c, walk.player.frame + ending);
  }
  for (int c = 0; c < ay_channels; ++c) {
    const ChannelState& ch = player.channels[c];
    if (note_on_row[c] || !ch.sounding || walk.sounding_key[c] < 0) continue;
    const bool silenced = envelope_changed && ch.envelope_on &&
                          silenced_by_envelope(*w.image, *w.traits, ch, player.envelope_shape, player.envelope_base);
    if (silenced) end_note(walk, c, player.frame);
    if (place.in_grid) (silenced ? walk.silenced : walk.sounds_on)[place.slot][row][c] = true;
  }
}

}  // namespace

bool same_key(const InstrumentKey& a, const InstrumentKey& b) {
  return a.sample == b.sample && a.ornament == b.ornament && a.envelope_on == b.envelope_on && a.shape == b.shape &&
         a.envelope_period == b.envelope_period;
}

int distance(const InstrumentKey& a, const InstrumentKey& b) {
  int periods = 0;
  if (a.envelope_period != b.envelope_period) {
    const double ratio = std::fabs(std::log2((a.envelope_period + 1.0) / (b.envelope_period + 1.0)));
    periods = 1 + static_cast<int>(std::fmin(8, 12 * ratio));
  }
  return (a.sample != b.sample ? 100 : 0) + (a.envelope_on != b.envelope_on ? 20 : 0) +
         (a.ornament != b.ornament ? 10 : 0) + (a.shape != b.shape ? 1 : 0) + periods;
}

void walk_song(const ModuleImage& image, const SongOrder& order, const std::uint8_t* slot_of_position,
               SoundTraitsCache& traits, SongWalk& walk, ChipSounds& sounds) {
  walk.key_count = 0;
  clear_table(walk.cell_key);
  clear_table(walk.slot_entered);
  clear_table(walk.silenced);
  clear_table(walk.sounds_on);
  clear_table(walk.note_on_row);
  clear_table(sounds.cell_volume);
  clear_table(sounds.run_in_on_off);
  clear_table(sounds.cell_cut_tick);
  clear_table(sounds.cell_tremor);
  for (ChannelTiming& timing : walk.timing) start_timing(timing);
  walk.slot = -1;
  walk.rows_read = 0;
  walk.first_pass = false;
  walk.last_shape = 0;
  walk.last_envelope_base = 0;
  for (int& key : walk.sounding_key) key = -1;

  Walk w{&image, &order, slot_of_position, &traits, &walk, &sounds};
  walk.player.on_note = on_note;
  walk.player.on_position = on_position;
  walk.player.on_row = on_row;
  walk.player.context = &w;
  walk_song_rows(image, order, walk.player);
  for (int c = 0; c < ay_channels; ++c) end_note(walk, c, walk.player.frame);
  walk.player.on_note = nullptr;
  walk.player.on_position = nullptr;
  walk.player.on_row = nullptr;
  walk.player.context = nullptr;
  for (int slot = 0; slot < pattern_slots; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < ay_channels; ++c)
        sounds.cell_cut[slot][row][c] = walk.silenced[slot][row][c] && !walk.sounds_on[slot][row][c];
    }
  }
}

}  // namespace kestro::chip
