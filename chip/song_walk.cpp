#include "chip/song_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "chip/sound_analysis.h"
#include "chip/sound_change.h"

namespace kestro::chip {
namespace {

// Zeroes a fixed-size table of plain values (counts, flags, cell bytes) in place:
// the records are static and too large to rebuild on the stack.
template <typename Table>
void clear_table(Table& table) {
  static_assert(std::is_trivially_copyable_v<Table>);
  std::memset(&table, 0, sizeof table);
}

// One chip's walk: what its callbacks need.
struct Walk {
  const ModuleImage* image;
  const SongOrder* order;
  const std::uint8_t* slot_of_position;  // one chip: the IT pattern of each position
  const TwoChipRows* rows;               // two chips: where each row lands
  SoundTraitsCache* traits;
  SongWalk* walk;
  ChipSounds* sounds;
  int chip;                              // 0, 1: its channels are 3 × chip + 0..2
  std::uint8_t module;                   // whose samples and ornaments its keys name
  VoiceTrack* tracks;                    // by channel, over both chips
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

// The key of a note that starts with what `start` has in force.
InstrumentKey key_of(const Walk& w, const NoteStart& start) {
  InstrumentKey key{start.sample, start.ornament, start.envelope_on,
                    static_cast<std::uint8_t>(start.envelope_on ? start.envelope_shape : 0), 0, w.module};
  if (key.envelope_on && envelope_alone(*w.image, *w.traits, key)) key.envelope_period = start.envelope_period;
  return key;
}

// The note counted for its key: how often each note plays, with which
// envelope period, and from which frame it sounds. Returns the key.
int count_note(const Walk& w, const NoteStart& start, int channel) {
  SongWalk& walk = *w.walk;
  const int k = key_index(walk, key_of(w, start));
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
  // And for the noise base its notes start with.
  if (use.noise_base_votes == 0) {
    use.noise_base = start.noise_base;
    use.noise_base_votes = 1;
  } else if (use.noise_base == start.noise_base) {
    if (use.noise_base_votes < 0xFFFF) ++use.noise_base_votes;
  } else {
    --use.noise_base_votes;
  }
  walk.sounding_key[channel] = k;
  walk.sounding_since[channel] = start.frame;
  walk.note_on_row[channel] = true;
  return k;
}

// Whether a two-chip walk's chip is past the rows the IT song plays.
bool past_the_song(const Walk& w) {
  return w.rows != nullptr && w.walk->places[w.chip].rows_read >= w.rows->count[w.chip];
}

// The cell that starts the note learns its key, note and volume: the
// pattern's first position decides.
void mark_note_cell(const Walk& w, const NoteStart& start, int channel, int key) {
  int slot = 0, row = 0;
  if (w.rows == nullptr) {
    slot = w.slot_of_position[start.position];
    row = start.grid_row;
  } else {
    const ChipPlace& place = w.walk->places[w.chip];
    slot = place.slot;
    row = place.row;
  }
  if (slot < 0 || slot >= pattern_slots || row < 0 || row >= grid_rows) return;
  std::uint16_t& cell = w.walk->cell_key[slot][row][channel];
  if (cell != 0) return;
  cell = static_cast<std::uint16_t>(key + 1);
  w.walk->cell_note[slot][row][channel] = start.note;
  w.sounds->cell_volume[slot][row][channel] = start.volume;
}

// The verdict on the channel's change awaiting one, at `frame`: the cell
// gets the note (counted for the new key from the change on), or stays
// without one. A position wanting another note, key or volume there than
// the others keeps the cell without one.
void settle(const Walk& w, int channel, int frame) {
  VoiceTrack& track = w.tracks[channel];
  if (!track.pending) return;
  const int slot = track.slot, row = track.row;
  const bool note = settle_change(track, *w.image, frame);
  SongWalk& walk = *w.walk;
  if (!note) {
    walk.change_void[slot][row][channel] = true;
    return;
  }
  // The IT plays a note of the new key from the change on.
  const NoteStart& change = track.change;
  end_note(walk, channel, change.frame);
  const int k = count_note(w, change, channel);
  walk.note_on_row[channel] = false;  // not a note of a row's own
  std::uint16_t& key_cell = walk.change_key[slot][row][channel];
  std::uint8_t& note_cell = walk.change_note[slot][row][channel];
  std::uint8_t& volume_cell = walk.change_volume[slot][row][channel];
  if (key_cell == 0) {
    key_cell = static_cast<std::uint16_t>(k + 1);
    note_cell = change.note;
    volume_cell = change.volume;
  } else if (key_cell != k + 1 || note_cell != change.note || volume_cell != change.volume) {
    walk.change_void[slot][row][channel] = true;
  }
}

void on_note(const NoteStart& start, void* context) {
  const Walk& w = *static_cast<Walk*>(context);
  const int channel = w.chip * ay_channels + start.channel;
  settle(w, channel, start.frame);
  end_note(*w.walk, channel, start.frame);
  w.tracks[channel].known = false;
  if (start.release || past_the_song(w)) return;
  const int k = count_note(w, start, channel);
  start_track(w.tracks[channel], *w.image, w.walk->keys[k].key, start.sample, start.ornament, start.frame);
  mark_note_cell(w, start, channel, k);
}

// The on/off switching in force as IT pattern `slot` starts, for the
// chip's channels.
void mark_run_in(const Walk& w, const PlayerState& player, int slot) {
  for (int c = 0; c < ay_channels; ++c) {
    const ChannelState& ch = player.channels[c];
    // The walk plays no frames, so the counter stays above 0 from the
    // command to the note that stops it.
    if (ch.on_off_counter == 0 || ch.off_time == 0) continue;  // an off time of 0 is a cut, not tremor
    w.sounds->run_in_on_off[slot][w.chip * ay_channels + c] =
        static_cast<std::uint8_t>((ch.on_time & 0x0F) << 4 | (ch.off_time & 0x0F));
  }
}

void on_position(const PlayerState& player, void* context) {
  const Walk& w = *static_cast<Walk*>(context);
  SongWalk& walk = *w.walk;
  ChipPlace& place = walk.places[w.chip];
  const int slot = w.slot_of_position[player.position];
  place.slot = slot;
  place.rows_read = 0;
  place.first_pass = slot >= 0 && slot < pattern_slots && !walk.slot_entered[slot];
  if (!place.first_pass) return;
  walk.slot_entered[slot] = true;
  mark_run_in(w, player, slot);
}

// A two-chip walk's chip at its next row: where it lands, and the on/off
// run-in of an IT pattern that begins there.
void place_next_row(const Walk& w, const PlayerState& player) {
  ChipPlace& place = w.walk->places[w.chip];
  const int n = ++place.rows_read;
  place.slot = -1;
  if (n >= w.rows->count[w.chip]) return;
  const RowPlace& next = w.rows->rows[w.chip][n];
  if (next.first_pass && (n == 0 || w.rows->rows[w.chip][n - 1].order != next.order)) mark_run_in(w, player, next.pattern);
  place.slot = next.pattern;
  place.row = next.row;
  place.first_pass = next.first_pass;
}

// A row of channel `c` whose bytes set the sample, ornament or envelope
// without a note: the chip's voice takes them, and where the key then
// differs from the one the IT plays, the cell may start the note in force
// anew with the new key's instrument, as settle decides once the channel's
// next change or note shows how long the change plays. A position where no
// such note can be written (no note sounding, a slide under way, which a
// note would end) or none is needed keeps the cell as it is.
void note_sound_change(const Walk& w, PlayerState& chip, int c, const WalkPlace& at, bool note_on_row) {
  ChannelState& ch = chip.channels[c];
  const std::uint8_t set = ch.sound_set;
  ch.sound_set = 0;
  if (set == 0 || note_on_row) return;
  SongWalk& walk = *w.walk;
  const int channel = w.chip * ay_channels + c;
  VoiceTrack& track = w.tracks[channel];
  settle(w, channel, chip.frame);
  const int sounding = walk.sounding_key[channel];
  // The walk plays no frames: a slide's counter stays set from its command
  // to the next note.
  const bool writable = at.in_grid && ch.sounding && sounding >= 0 && track.known && ch.slide_counter == 0 &&
                        ch.slide_value == 0;
  const NoteStart start{false, chip.frame, chip.position, at.row, c, ch.note, ch.sample, ch.ornament,
                        ch.envelope_on, chip.envelope_shape, chip.envelope_base, ch.volume, chip.noise_base};
  const InstrumentKey key = key_of(w, start);
  // A new ornament starts at its first step, even the one in force: the IT
  // can follow that with a note of the same instrument too.
  const bool ornament_restarts = (set & sound_set_ornament) != 0;
  const bool changes = writable && (ornament_restarts || !same_key(key, track.it_key));
  // A position that has nothing to change there wants no note either.
  if (at.in_grid && !changes) walk.change_void[at.slot][at.row][channel] = true;
  if (!track.known) return;
  change_sound(track, *w.image, key, ch.sample, ch.ornament, ornament_restarts, chip.frame, changes);
  if (!changes) return;
  track.slot = at.slot;
  track.row = at.row;
  track.change = start;
}

void on_row(const PlayerState& player, void* context) {
  const Walk& w = *static_cast<Walk*>(context);
  SongWalk& walk = *w.walk;
  ChipPlace& place = walk.places[w.chip];
  const int row = w.rows == nullptr ? place.rows_read++ : place.row;
  const bool envelope_changed =
      player.envelope_shape != place.last_shape || player.envelope_base != place.last_envelope_base;
  place.last_shape = player.envelope_shape;
  place.last_envelope_base = player.envelope_base;
  const int first = w.chip * ay_channels;
  bool note_on_row[ay_channels];
  for (int c = 0; c < ay_channels; ++c) {
    note_on_row[c] = walk.note_on_row[first + c];
    walk.note_on_row[first + c] = false;
  }
  const WalkPlace at{place.slot, row, place.slot >= 0 && place.slot < pattern_slots && row < grid_rows,
                     place.first_pass};
  // The player is the walk's own: its channels are the ones the rows change.
  PlayerState& chip = walk.players.chips[w.chip];
  const int ticks = frames_per_row(chip);
  for (int c = 0; c < ay_channels; ++c)
    track_slide(walk.slides[first + c], chip.channels[c], chip.tuning, at, ticks, note_on_row[c], first + c, *w.sounds);
  for (int c = 0; c < ay_channels; ++c)
    track_tremor(walk.timing[first + c], chip.channels[c], at, ticks, note_on_row[c], first + c, *w.sounds);
  for (int c = 0; c < ay_channels; ++c) {
    const int ending = on_time_ending(walk.timing[first + c], chip.channels[c], walk.sounding_key[first + c] >= 0, at,
                                      ticks, first + c, *w.sounds);
    if (ending < 0) continue;
    if (at.in_grid && ending == 0) walk.silenced[at.slot][row][first + c] = true;
    settle(w, first + c, chip.frame + ending);
    w.tracks[first + c].known = false;
    end_note(walk, first + c, chip.frame + ending);
  }
  for (int c = 0; c < ay_channels; ++c) {
    const int k = walk.sounding_key[first + c];
    if (k >= 0 && chip.channels[c].sounding) walk.keys[k].volume_frames[chip.channels[c].volume & 0x0F] += ticks;
  }
  for (int c = 0; c < ay_channels; ++c) {
    const ChannelState& ch = player.channels[c];
    if (note_on_row[c] || !ch.sounding || walk.sounding_key[first + c] < 0) continue;
    const bool silenced = envelope_changed && ch.envelope_on &&
                          silenced_by_envelope(*w.image, *w.traits, ch, player.envelope_shape, player.envelope_base,
                                               w.module);
    if (silenced) {
      settle(w, first + c, player.frame);
      w.tracks[first + c].known = false;
      end_note(walk, first + c, player.frame);
    }
    if (at.in_grid) (silenced ? walk.silenced : walk.sounds_on)[at.slot][row][first + c] = true;
  }
  for (int c = 0; c < ay_channels; ++c) note_sound_change(w, chip, c, at, note_on_row[c]);
  if (w.rows != nullptr) place_next_row(w, player);
}

// The walk's records afresh for `slot_count` IT patterns.
void start_walk(SongWalk& walk, ChipSounds& sounds, int slot_count) {
  sounds.slot_count = slot_count;
  walk.key_count = 0;
  const auto slots = static_cast<std::size_t>(slot_count);
  std::memset(walk.cell_key, 0, slots * sizeof walk.cell_key[0]);
  std::memset(walk.silenced, 0, slots * sizeof walk.silenced[0]);
  std::memset(walk.sounds_on, 0, slots * sizeof walk.sounds_on[0]);
  std::memset(walk.change_key, 0, slots * sizeof walk.change_key[0]);
  std::memset(walk.change_void, 0, slots * sizeof walk.change_void[0]);
  std::memset(sounds.cell_volume, 0, slots * sizeof sounds.cell_volume[0]);
  std::memset(sounds.run_in_on_off, 0, slots * sizeof sounds.run_in_on_off[0]);
  std::memset(sounds.cell_cut_tick, 0, slots * sizeof sounds.cell_cut_tick[0]);
  std::memset(sounds.cell_tremor, 0, slots * sizeof sounds.cell_tremor[0]);
  std::memset(sounds.cell_slide_command, 0, slots * sizeof sounds.cell_slide_command[0]);
  std::memset(sounds.cell_slide_parameter, 0, slots * sizeof sounds.cell_slide_parameter[0]);
  clear_table(walk.slot_entered);
  clear_table(walk.note_on_row);
  for (ChannelTiming& timing : walk.timing) start_timing(timing);
  for (SlideTrack& slide : walk.slides) start_slide(slide);
  for (ChipPlace& place : walk.places) place = ChipPlace{-1, 0, false, 0, 0, 0};
  for (int& key : walk.sounding_key) key = -1;
}

void set_callbacks(PlayerState& player, Walk* w, bool positions) {
  player.on_note = w != nullptr ? on_note : nullptr;
  player.on_position = w != nullptr && positions ? on_position : nullptr;
  player.on_row = w != nullptr ? on_row : nullptr;
  player.context = w;
}

// The cells a position silences and none keeps sounding are cut.
void mark_cuts(const SongWalk& walk, ChipSounds& sounds) {
  for (int slot = 0; slot < sounds.slot_count; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < chip_channels; ++c)
        sounds.cell_cut[slot][row][c] = walk.silenced[slot][row][c] && !walk.sounds_on[slot][row][c];
    }
  }
}

}  // namespace

bool same_key(const InstrumentKey& a, const InstrumentKey& b) {
  return a.sample == b.sample && a.ornament == b.ornament && a.envelope_on == b.envelope_on && a.shape == b.shape &&
         a.envelope_period == b.envelope_period && a.module == b.module;
}

int distance(const InstrumentKey& a, const InstrumentKey& b) {
  int periods = 0;
  if (a.envelope_period != b.envelope_period) {
    const double ratio = std::fabs(std::log2((a.envelope_period + 1.0) / (b.envelope_period + 1.0)));
    periods = 1 + static_cast<int>(std::fmin(8, 12 * ratio));
  }
  return (a.sample != b.sample || a.module != b.module ? 100 : 0) + (a.envelope_on != b.envelope_on ? 20 : 0) +
         (a.ornament != b.ornament ? 10 : 0) + (a.shape != b.shape ? 1 : 0) + periods;
}

void walk_song(const ModuleImage& image, const SongOrder& order, const std::uint8_t* slot_of_position,
               SoundTraitsCache& traits, SongWalk& walk, ChipSounds& sounds) {
  start_walk(walk, sounds, pattern_slots_of_one_chip);
  VoiceTrack tracks[chip_channels] = {};
  Walk w{&image, &order, slot_of_position, nullptr, &traits, &walk, &sounds, 0, 0, tracks};
  PlayerState& player = walk.players.chips[0];
  set_callbacks(player, &w, true);
  player.told_past_wrap = false;
  walk_song_rows(image, order, player);
  for (int c = 0; c < ay_channels; ++c) {
    settle(w, c, player.frame);
    end_note(walk, c, player.frame);
  }
  set_callbacks(player, nullptr, false);
  mark_cuts(walk, sounds);
}

void walk_two_chip_song(const TwoChipSong& song, const TwoChipRows& rows, SoundTraitsCache& traits, SongWalk& walk,
                        ChipSounds& sounds) {
  start_walk(walk, sounds, rows.slot_count);
  const bool shared = song.layout.form == shared_module;
  Walk w[turbosound_chips];
  VoiceTrack tracks[chip_channels] = {};
  for (int c = 0; c < turbosound_chips; ++c) {
    w[c] = Walk{song.modules[c], song.orders[c], nullptr, &rows, &traits, &walk, &sounds, c,
                static_cast<std::uint8_t>(shared ? 0 : c), tracks};
    PlayerState& player = walk.players.chips[c];
    set_callbacks(player, &w[c], false);
    // The IT song may play on past a chip's wrap (a loop unrolled).
    player.told_past_wrap = true;
    ChipPlace& place = walk.places[c];
    if (rows.count[c] > 0) place = ChipPlace{rows.rows[c][0].pattern, rows.rows[c][0].row, rows.rows[c][0].first_pass, 0, 0, 0};
  }
  start_two_chips(song, walk.players);
  // Each step reads a row of one chip at least: bounded by both chips' rows.
  const auto rows_left = [&](int c) { return walk.players.chips[c].rows_read < rows.count[c]; };
  while (rows_left(0) || rows_left(1)) step_two_chip_rows(song, walk.players);
  for (int c = 0; c < turbosound_chips; ++c) {
    PlayerState& player = walk.players.chips[c];
    for (int ch = 0; ch < ay_channels; ++ch) {
      settle(w[c], c * ay_channels + ch, player.frame);
      end_note(walk, c * ay_channels + ch, player.frame);
    }
    set_callbacks(player, nullptr, false);
    player.told_past_wrap = false;
  }
  mark_cuts(walk, sounds);
}

}  // namespace kestro::chip
