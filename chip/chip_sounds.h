// The chip's sounds as IT instruments and samples: what `/s` adds to the
// module.
//
// The song is walked in position order as a PT3 player plays it, to learn
// which PT3 sample, ornament and envelope setting each note starts with (they
// carry across rows and positions), the notes each such combination plays
// and how long they last. Each combination becomes an instrument whose
// volume and pitch envelopes follow the frame-by-frame model of the player
// (chip/pt3_player.h), and whose note-sample table tunes every note to the
// AY period of the module's frequency table. The samples are the chip's own
// waveforms (chip/ay_waves.h) at finely spaced tunings.
#pragma once

#include <cstdint>

#include "chip/ay_waves.h"
#include "chip/envelope_fit.h"
#include "chip/pt3_player.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"

namespace kestro::chip {

inline constexpr int max_instruments = 99;    // Impulse Tracker's and Schism Tracker's limit
inline constexpr int tone_tunings = 24;       // square waves spread over one semitone
inline constexpr int shape_tunings = 4;       // each envelope shape over one semitone
inline constexpr int envelope_shapes = 3;     // sawtooth down, sawtooth up, triangle
// The tone's tunings, the noise, the shapes' tunings and a silent sample.
inline constexpr int max_chip_samples = tone_tunings + 1 + envelope_shapes * shape_tunings + 1;
inline constexpr int it_notes = 120;          // C-0..B-9
inline constexpr int it_pattern_slots = pattern_numbers + 1;  // PT3 patterns and the closing copy
inline constexpr int name_room = 26;          // 25 characters and the terminator

struct ChipSample {
  WaveKind kind;
  std::uint32_t c5_speed;  // samples a second at C-5
  char name[name_room];
};

struct ChipInstrument {
  char name[name_room];
  std::uint8_t played_note[it_notes];  // IT note played for each input note
  std::uint8_t sample[it_notes];       // 1-based sample for each input note
  ChipEnvelope volume;                 // 0..64 a tick
  ChipEnvelope pitch;                  // half-semitones a tick
  bool pitch_on;                       // false when the pitch never moves
};

struct ChipSounds {
  int sample_count;
  ChipSample samples[max_chip_samples];
  int instrument_count;
  ChipInstrument instruments[max_instruments];
  // For each IT pattern, row and channel A..C: the instrument a note there
  // starts (1..99, 0 where the song starts no note) and the PT3 channel
  // volume it starts with (1..15). A pattern played at several positions
  // keeps what its first position starts.
  std::uint8_t cell_instrument[it_pattern_slots][grid_rows][ay_channels];
  std::uint8_t cell_volume[it_pattern_slots][grid_rows][ay_channels];
  // For each IT pattern and channel: PT3's on/off switching (special command
  // 5) in force as the pattern starts, as the pattern grid holds its
  // parameter (on time × 16 + off time), 0 for none. PT3 keeps switching
  // across patterns until a note; IT's tremor runs only on rows that carry
  // it. The pattern's first position decides.
  std::uint8_t run_in_on_off[it_pattern_slots][ay_channels];
  // For each IT pattern, row and channel: whether a note sounding there
  // falls silent on the chip without a note or release of its own (an
  // envelope byte of any channel gives it a shape it is not heard with), so
  // that the cell cuts it: where that happens at some position that plays
  // the pattern and no other position has a note sounding on there.
  bool cell_cut[it_pattern_slots][grid_rows][ay_channels];
  // For each IT pattern, row and channel: the tick (1..15, 0: none) at which
  // the note is cut inside the row, where PT3's on/off switching with an off
  // time of 0 ends its on time: the chip stays silent from there to the next
  // note, which IT's tremor cannot hold. The pattern's first position decides.
  std::uint8_t cell_cut_tick[it_pattern_slots][grid_rows][ay_channels];
  // For each IT pattern, row and channel: the tremor value (on × 16 + off)
  // the row states in place of its own or the repeated one, 0: none. PT3
  // starts its on/off switching afresh at a row that sets it with a note;
  // IT's tremor runs on, so the rows where the IT begins the phase spanning
  // that row get a phase length that ends it there (and the row after gets
  // the usual value back). The pattern's first position decides.
  std::uint8_t cell_tremor[it_pattern_slots][grid_rows][ay_channels];
};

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
};

inline constexpr int max_keys = 256;
inline constexpr int lasting_ticks = curve_ticks;
inline constexpr int max_splits = 8;  // the most note ranges one key is split into

// Everything the walk learns of one key.
// The IT's tremor counter for one channel as libopenmpt plays the walk's
// rows: a phase ("on" or "off") takes its length from the tremor value in
// force on the tick it begins and counts down on the ticks of rows that carry
// the command.
struct TremorTrack {
  bool started;               // the channel's first tremor starts "on"
  bool on;                    // the phase under way
  int length, remaining;      // its length, and its ticks still to count
  std::uint8_t value;         // the value in force (on × 16 + off)
  int begin_slot, begin_row;  // the row where the phase began (slot −1: not in a first position's grid)
  bool begin_alone;           // no other phase of its kind began on that row
  int next_slot, next_row;    // the row after it that carries tremor (slot −1: none yet)
};

struct KeyUse {
  InstrumentKey key;
  std::uint32_t notes;                       // notes started
  std::uint16_t note_count[player_notes];    // by player note
  // The envelope period most used with each note (a majority vote).
  std::uint16_t note_envelope_period[player_notes];
  std::uint16_t period_votes[player_notes];
  std::uint32_t lasting[lasting_ticks + 1];  // notes that lasted n frames (the last: n or more)
};

// What a key's sound does frame by frame from a note's start, whatever the
// note: what it mostly is, and the frames it counts for pitch.
enum SoundKind : std::uint8_t { kind_tone, kind_noise, kind_envelope };

struct VoiceSnapshot {
  std::uint8_t sample_position, ornament_position;
  std::int16_t tone_accumulator;
  std::int8_t amplitude_slide;
  std::uint8_t noise_accumulator;
  std::int8_t envelope_accumulator;
};

struct Unrolled {
  VoiceFrame frames[curve_ticks];
  VoiceSnapshot states[curve_ticks];  // at each frame's start
  double alive[curve_ticks];          // notes still sounding at each frame
  bool envelope_on;
  std::uint8_t shape;
};

struct Sound {
  Unrolled u;
  SoundKind kind;
  double frame_weight[curve_ticks];  // notes sounding at each frame, where the frame counts for pitch
  Curve curve;                       // length, loop and weights of the pitch curve
};

// A key's notes in 1..max_splits ranges, and how far each choice leaves the
// notes' pitch curves from the range's shared one.
struct KeySplit {
  double error[max_splits + 1];                        // by number of ranges
  std::uint8_t first_note[max_splits + 1][max_splits];  // where ranges 2.. begin
  int most_groups;                                     // distinct notes, at most max_splits
  double scale;                                        // notes × frames: the error's unit
};

// The builder's working records, kept with the run's records.
struct ChipWork {
  PlayerState player;
  int key_count;
  KeyUse keys[max_keys];
  std::uint16_t cell_key[it_pattern_slots][grid_rows][ay_channels];  // key + 1, 0 for none
  std::uint8_t cell_note[it_pattern_slots][grid_rows][ay_channels];  // the note started there
  bool slot_entered[it_pattern_slots];  // a position playing the pattern has been entered
  // Cells where a position silences the note sounding, and where one goes on.
  bool silenced[it_pattern_slots][grid_rows][ay_channels];
  bool sounds_on[it_pattern_slots][grid_rows][ay_channels];
  int slot, row;                        // the walk's pattern and row
  bool note_on_row[ay_channels];        // the row starts a note or release
  // Ticks from the current row's start to the end of an on time that has an
  // off time of 0 (the chip then stays silent until a note), -1: none.
  int off_for_good_in[ay_channels];
  bool first_pass;                      // the walk plays the pattern's first position
  TremorTrack tremor[ay_channels];
  std::uint8_t last_shape;              // the envelope the rows before left
  std::uint16_t last_envelope_base;
  KeySplit splits[max_keys];
  int key_groups[max_keys];        // note ranges of each kept key
  std::uint8_t note_instrument[max_keys][player_notes];  // instrument 0..98 of each key and note
  int sounding_key[ay_channels];   // key of the note sounding, −1 for none
  int sounding_since[ay_channels]; // its start frame
  int key_instrument[max_keys];    // first instrument 0..98 of each key
  // Whether a sound (key without its envelope period) is mostly the envelope
  // alone, and whether its heard frames are mostly the envelope's level.
  InstrumentKey alone_keys[max_keys];
  bool alone[max_keys];
  bool gated[max_keys];
  int alone_count;
  KeyUse range_use;                // one range's notes of a key
  Sound sound;                     // the key being derived
};

// Walks the song, derives the instruments and samples, and fills the cells.
// Reads the module only; ends the run only where module_byte does.
void build_chip_sounds(const ModuleImage& image, const SongOrder& order, ChipWork& work, ChipSounds& sounds);

// IT pattern that a song position plays: the closing copy for the last
// position when its pattern also plays earlier (as the IT writer numbers them).
int it_pattern_of_position(const SongOrder& order, int position);

}  // namespace kestro::chip
