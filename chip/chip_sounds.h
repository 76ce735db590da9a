// The chip's sounds as IT instruments and samples: what `/s` adds to the
// module.
//
// The song is walked in position order as a PT3 player plays it, to learn
// which PT3 sample, ornament and envelope setting each note starts with (they
// carry across rows and positions), the notes each such combination plays
// and how long they last (chip/song_walk.h). Each combination becomes an
// instrument whose volume and pitch envelopes follow the frame-by-frame model
// of the player (chip/sound_analysis.h, chip/instruments.h), and whose
// note-sample table tunes every note to the AY period of the module's
// frequency table. The samples are the chip's own waveforms (chip/ay_waves.h)
// at finely spaced tunings (chip/sample_bank.h).
#pragma once

#include <cstdint>

#include "base/volume_table.h"
#include "chip/ay_waves.h"
#include "chip/buzzer.h"
#include "chip/tone_noise.h"
#include "chip/envelope_fit.h"
#include "chip/noise_note.h"
#include "chip/pt3_player.h"
#include "chip/rendered_note.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "song/song.h"

namespace kestro::chip {

// The IT instruments the sounds are made for (song/song.h): how many, the
// notes they map, and the IT patterns whose cells they mark.
inline constexpr int max_instruments = max_song_instruments;
inline constexpr int it_notes = song_notes;    // C-0..B-9
inline constexpr int first_it_note = 12;       // player note 0 is IT note 12 (C-1)
inline constexpr int middle_it_note = 60;      // C-5, where C5Speed holds
// The IT patterns whose cells are marked: one chip's songs use at most the
// PT3 patterns and a closing copy, a TurboSound song as many as IT holds.
inline constexpr int pattern_slots = max_song_patterns;
inline constexpr int pattern_slots_of_one_chip = pattern_numbers + 1;
static_assert(pattern_slots >= pattern_slots_of_one_chip);
// The IT channels of the chips' sounds: chip 1's A, B, C, then chip 2's.
inline constexpr int chip_channels = turbosound_chips * ay_channels;

inline constexpr int tone_tunings = 24;       // square waves spread over one semitone
inline constexpr int shape_tunings = 4;       // each envelope shape over one semitone
inline constexpr int envelope_shapes = 3;     // sawtooth down, sawtooth up, triangle
// The tone's tunings, the noise, the shapes' tunings and a silent sample;
// the sounds rendered (buzzers, tone with noise, noise notes, notes) take the rest of IT's 99.
inline constexpr int bank_samples = tone_tunings + 1 + envelope_shapes * shape_tunings + 1;
inline constexpr int max_chip_samples = max_song_samples;
inline constexpr int max_rendered = max_chip_samples - bank_samples;
inline constexpr int name_room = 26;          // 25 characters and the terminator

struct ChipSample {
  WaveKind kind;
  std::uint32_t c5_speed;  // samples a second at C-5
  std::uint32_t length;    // sample values
  std::uint32_t loop_begin;  // the loop runs from here to the end
  BuzzerRatio buzzer;      // wave_buzzer: the sound rendered
  BuzzerLoop loop;
  ToneNoiseLoop tone_noise;  // wave_tone_noise: the sound rendered
  std::uint8_t rendered;   // wave_rendered: its note in ChipSounds::rendered
  bool sixteen_bit;        // wave_rendered: 16-bit values, which keep a decay's quiet end
  std::uint8_t noise_note;  // wave_noise_note: its note in ChipSounds::noise_notes
  char name[name_room];
};

struct ChipInstrument {
  char name[name_room];
  std::uint8_t played_note[it_notes];  // IT note played for each input note
  std::uint8_t sample[it_notes];       // 1-based sample for each input note
  ChipEnvelope volume;                 // 0..64 a tick
  VolumeTable columns;                 // the IT volume of each PT3 volume for the notes it plays
  ChipEnvelope pitch;                  // half-semitones a tick
  bool pitch_on;                       // false when the pitch never moves
};

struct ChipSounds {
  int slot_count;  // the IT patterns marked: the cells below hold slots 0..slot_count−1
  int sample_count;
  ChipSample samples[max_chip_samples];
  int rendered_count;
  RenderedNote rendered[max_rendered];  // the notes that wave_rendered samples play
  int noise_note_count;
  NoiseNote noise_notes[max_rendered];  // the sounds that wave_noise_note samples play
  int instrument_count;
  ChipInstrument instruments[max_instruments];
  // For each IT pattern, row and chip channel: the instrument a note there
  // starts (1..99, 0 where the song starts no note) and the PT3 channel
  // volume it starts with (1..15). A pattern played at several positions
  // keeps what its first position starts.
  std::uint8_t cell_instrument[pattern_slots][grid_rows][chip_channels];
  std::uint8_t cell_volume[pattern_slots][grid_rows][chip_channels];
  // For each IT pattern and channel: PT3's on/off switching (special command
  // 5) in force as the pattern starts, as the pattern grid holds its
  // parameter (on time × 16 + off time), 0 for none. PT3 keeps switching
  // across patterns until a note; IT's tremor runs only on rows that carry
  // it. The pattern's first position decides.
  std::uint8_t run_in_on_off[pattern_slots][chip_channels];
  // For each IT pattern, row and channel: whether a note sounding there
  // falls silent on the chip without a note or release of its own (an
  // envelope byte of any channel gives it a shape it is not heard with), so
  // that the cell cuts it: where that happens at some position that plays
  // the pattern and no other position has a note sounding on there.
  bool cell_cut[pattern_slots][grid_rows][chip_channels];
  // For each IT pattern, row and channel: the tick (1..15, 0: none) at which
  // the note is cut inside the row, where PT3's on/off switching with an off
  // time of 0 ends its on time: the chip stays silent from there to the next
  // note, which IT's tremor cannot hold. The pattern's first position decides.
  std::uint8_t cell_cut_tick[pattern_slots][grid_rows][chip_channels];
  // For each IT pattern, row and channel: the tremor value (on × 16 + off)
  // the row states in place of its own or the repeated one, 0: none. PT3
  // starts its on/off switching afresh at a row that sets it with a note;
  // IT's tremor runs on, so the rows where the IT begins the phase spanning
  // that row get a phase length that ends it there (and the row after gets
  // the usual value back). The pattern's first position decides.
  std::uint8_t cell_tremor[pattern_slots][grid_rows][chip_channels];
  // For each IT pattern, row and channel: the pitch slide the row states in
  // place of its own slide or the one carried into it (chip/tone_slides.h),
  // from the chip's period path: E, F or G and the parameter; 0: none,
  // slide_still: the row slides not at all. The pattern's first position
  // decides.
  std::uint8_t cell_slide_command[pattern_slots][grid_rows][chip_channels];
  std::uint8_t cell_slide_parameter[pattern_slots][grid_rows][chip_channels];
  // For each IT pattern, row and channel: the note (numbered as the pattern
  // grid numbers them, 1..96; 0: none) a cell without a note gets where its
  // row changes the sample, ornament or envelope of the note sounding, so
  // that the IT plays the new sound from there (cell_instrument and
  // cell_volume hold its instrument and volume): where the note, which
  // starts the IT's envelopes afresh, follows the chip better than the old
  // sound going on (chip/sound_change.h), at every position that plays the
  // pattern, on the same note.
  std::uint8_t cell_sound_note[pattern_slots][grid_rows][chip_channels];
};

inline constexpr std::uint8_t slide_still = 0xFF;

// Walks the song, derives the instruments and samples, and fills the cells.
// `user_volumes` is the volume table of `/v`, which every instrument takes
// as given; nullptr: each instrument's volume columns and envelope are fitted
// together to the chip's levels (chip/sound_analysis.h).
// `slot_of_position` holds the IT pattern each position plays, as the
// translation numbers them (translate/pattern_numbering.h): the cells are
// marked by pattern, a pattern's first position deciding. Reads the module
// only; ends the run only where module_byte does. The working records are
// chip/'s own, static: one conversion at a time.
void build_chip_sounds(const ModuleImage& image, const SongOrder& order, const std::uint8_t* slot_of_position,
                       const VolumeTable* user_volumes, ChipSounds& sounds);

// Where a chip's row lands in the IT song: IT pattern `pattern`, row `row`,
// played by order `order`; `first_pass` where that order is the first to
// play the pattern (it decides the pattern's cells).
struct RowPlace {
  std::uint8_t pattern;
  std::uint8_t row;
  std::uint8_t order;
  bool first_pass;
};

inline constexpr int max_placed_rows = max_song_orders * max_song_rows;

// Each chip's rows in the order the chip reads them from the song's start,
// as the translation lays both chips out (translate/two_chip_plan.h): the
// n-th row chip c reads lands at rows[c][n]. The walk follows the chips as
// far as the IT song plays them.
struct TwoChipRows {
  int slot_count;  // the IT patterns
  int count[turbosound_chips];
  RowPlace rows[turbosound_chips][max_placed_rows];
};

// Both chips of a TurboSound song: one set of instruments and samples from
// both modules' samples and ornaments (a shared module's once, both chips'
// notes counted), chip 1's cells in channels 0..2, chip 2's in 3..5.
void build_two_chip_sounds(const TwoChipSong& song, const TwoChipRows& rows, const VolumeTable* user_volumes,
                           ChipSounds& sounds);

}  // namespace kestro::chip
