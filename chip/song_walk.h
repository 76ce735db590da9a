// The song walk and its keys: the song's rows read in position order as a
// PT3 player reads them (chip/pt3_player.h), to learn what each note starts
// with (its key: sample, ornament, envelope), how often each key plays each
// note and how long its notes last, and which cell starts which note. The
// walk also marks the cells where the chip silences a note without a note of
// its own (chip/cell_timing.h for on/off).
#pragma once

#include <cstdint>

#include "chip/cell_timing.h"
#include "chip/chip_sounds.h"
#include "chip/envelope_fit.h"
#include "chip/it_tremor.h"
#include "chip/pt3_player.h"
#include "chip/tone_slides.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"

namespace kestro::chip {

// What a note starts with: one instrument each (shared when there are more
// than 99).
struct InstrumentKey {
  std::uint8_t sample;      // 0..127 as the stream sets it
  std::uint8_t ornament;    // 0..15
  bool envelope_on;
  std::uint8_t shape;       // R13 in force when the envelope is on, else 0
  // The envelope period, for a sound that is mostly the envelope alone (no
  // tone, no noise): its pitch is the envelope's, whatever the note. Else 0.
  std::uint16_t envelope_period;
  std::uint8_t module;      // whose samples and ornaments: 0, or 1 for a TurboSound song's second module
};

inline constexpr int max_keys = 256;
inline constexpr int lasting_ticks = curve_ticks;

// Everything the walk learns of one key.
struct KeyUse {
  InstrumentKey key;
  std::uint32_t notes;                       // notes started
  std::uint16_t note_count[player_notes];    // by player note
  // The envelope period most used with each note (a majority vote).
  std::uint16_t note_envelope_period[player_notes];
  std::uint16_t period_votes[player_notes];
  // The noise base (channel B's) its notes mostly start with (a majority
  // vote): a sound of the noise alone adds it to its noise offsets.
  std::uint8_t noise_base;
  std::uint16_t noise_base_votes;
  std::uint32_t lasting[lasting_ticks + 1];  // notes that lasted n frames (the last: n or more)
  // The frames the key's notes sound at each channel volume 1..15, volume
  // changes on rows without a note included.
  std::uint32_t volume_frames[16];
};

bool same_key(const InstrumentKey& a, const InstrumentKey& b);
// How far apart two keys sound: another sample (or module) most, then the envelope,
// the ornament, the shape, and the envelope period by semitones (at most 9).
int distance(const InstrumentKey& a, const InstrumentKey& b);

struct SoundTraitsCache;

// Where one chip's walk stands: the IT pattern and row of the row it reads.
struct ChipPlace {
  int slot;                      // the IT pattern, −1 for none
  int row;                       // the IT row of the row being read
  bool first_pass;               // the walk plays the pattern's first position (or order)
  int rows_read;                 // one chip: rows of the position read so far; two: rows placed so far
  std::uint8_t last_shape;       // the envelope the rows before left
  std::uint16_t last_envelope_base;
};

// The walk's records: what it learns, and where it stands. Channels are
// counted over both chips (chip 1's A, B, C, then chip 2's).
struct SongWalk {
  TwoChipPlayer players;  // a one-chip song plays the first
  int key_count;
  KeyUse keys[max_keys];
  std::uint16_t cell_key[pattern_slots][grid_rows][chip_channels];  // key + 1, 0 for none
  std::uint8_t cell_note[pattern_slots][grid_rows][chip_channels];  // the note started there
  bool slot_entered[pattern_slots];  // a position playing the pattern has been entered
  // Cells where a position silences the note sounding, and where one goes on.
  bool silenced[pattern_slots][grid_rows][chip_channels];
  bool sounds_on[pattern_slots][grid_rows][chip_channels];
  // Cells where a row changes what the sounding note plays (sample,
  // ornament, envelope) without a note of its own and a note follows the
  // chip better: the key it changes to + 1, the note and the channel volume
  // in force, as the first position to want the note found them; void where
  // a position wants none there (none to write or needed, the old sound
  // going on follows the chip better, another note or key or volume).
  std::uint16_t change_key[pattern_slots][grid_rows][chip_channels];
  std::uint8_t change_note[pattern_slots][grid_rows][chip_channels];
  std::uint8_t change_volume[pattern_slots][grid_rows][chip_channels];
  bool change_void[pattern_slots][grid_rows][chip_channels];
  ChipPlace places[turbosound_chips];
  bool note_on_row[chip_channels];        // the row starts a note or release
  int sounding_key[chip_channels];        // key of the note sounding, −1 for none
  int sounding_since[chip_channels];      // its start frame
  ChannelTiming timing[chip_channels];
  SlideTrack slides[chip_channels];
};

// Walks the whole song: fills the walk's keys and cells, and in `sounds` the
// cells' volumes, on/off run-ins, cuts, cut ticks and tremor lengths, each
// position's cells in the slot `slot_of_position` gives it. The traits of the
// sounds met are learnt into `traits`.
void walk_song(const ModuleImage& image, const SongOrder& order, const std::uint8_t* slot_of_position,
               SoundTraitsCache& traits, SongWalk& walk, ChipSounds& sounds);

// Walks both chips of a TurboSound song as far as `rows` places them, each
// chip's cells where its rows land.
void walk_two_chip_song(const TwoChipSong& song, const TwoChipRows& rows, SoundTraitsCache& traits, SongWalk& walk,
                        ChipSounds& sounds);

}  // namespace kestro::chip
