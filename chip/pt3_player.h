// What a PT3 player does every 50 Hz frame: the note and volume tables, the
// channel state it keeps, the rows it reads and the AY registers it writes.
// Frame by frame this follows the Spectrum's own player and its PC ports, so
// the registers it gives are those a real player writes to the chip.
//
// The model reads the module only through module_byte/module_word, and keeps
// its whole state in plain records: one PlayerState for a song.
#pragma once

#include <algorithm>
#include <cstdint>

#include "chip/ay_chip.h"
#include "pt3/module_image.h"
#include "pt3/song_order.h"
#include "pt3/turbosound.h"

namespace kestro::chip {

inline constexpr int player_notes = 96;        // player notes 0..95 (stream byte − 0x50)

// The version decides the note table (old up to 3), the volume table (old up
// to 4), where a portamento starts (from 6) and a delay-0 slide (from 7).
struct TuningChoice {
  std::uint8_t version;  // header byte 13 when a digit, else 6
  std::uint8_t table;    // header byte 99; 4 and more play as table 3
};
TuningChoice tuning_of(const ModuleImage& image);

// Tone period of player note 0..95 for the module's table.
std::uint16_t note_period(const TuningChoice& tuning, int note);
// The note an ornament step plays: the sum in 8 bits, a negative one note
// 0, one above 95 note 95.
inline int ornament_note(int note, std::int8_t ornament) {
  const auto sum = static_cast<std::uint8_t>(note + ornament);
  return sum >= 128 ? 0 : std::clamp<int>(sum, 0, player_notes - 1);
}

// VolumeTable[channel volume 0..15][amplitude 0..15] → AY level 0..15.
std::uint8_t volume_level(const TuningChoice& tuning, int channel_volume, int amplitude);

// One sample line: B0, B1 and the signed tone offset W.
struct SampleLine {
  std::uint8_t b0, b1;
  std::int16_t w;

  bool tone_off() const { return (b1 & 0x10) != 0; }
  bool noise_off() const { return (b1 & 0x80) != 0; }
  bool accumulates_tone() const { return (b1 & 0x40) != 0; }
  bool accumulates_noise_or_envelope() const { return (b1 & 0x20) != 0; }
  int amplitude() const { return b1 & 0x0F; }
  bool amplitude_slides() const { return (b0 & 0x80) != 0; }
  bool amplitude_slides_up() const { return (b0 & 0x40) != 0; }
  bool envelope_masked() const { return (b0 & 0x01) != 0; }  // set: no envelope on this line
  int noise_field() const { return b0 >> 1 & 0x1F; }        // 0..31
  int envelope_field() const {                                // −16..+15
    const int field = b0 >> 1 & 0x1F;
    return field >= 16 ? field - 32 : field;
  }
};

// A PT3 sample or ornament as the module holds it: loop, length, then the
// lines (4 bytes each) or steps (1 signed byte each). A table entry of 0 is
// read as the player reads it: from the module's first byte, the header's
// text played as a sample or ornament.
struct SampleRef {
  std::uint16_t offset;  // of the loop byte
  std::uint8_t loop;
  std::uint8_t length;
};
SampleRef sample_ref(const ModuleImage& image, int sample);
SampleRef ornament_ref(const ModuleImage& image, int ornament);
SampleLine sample_line(const ModuleImage& image, const SampleRef& sample, std::uint8_t position);
std::int8_t ornament_step(const ModuleImage& image, const SampleRef& ornament, std::uint8_t position);
// The position after `position`: 8-bit, back to the loop at the length.
std::uint8_t next_position(const SampleRef& ref, std::uint8_t position);

// What a sounding note does on its own, frame after frame, from its start:
// sample line, ornament step and the accumulators a note resets. The
// channel's slides and on/off switching are not part of it.
struct NoteVoice {
  SampleRef sample, ornament;
  std::uint8_t sample_position, ornament_position;
  std::int16_t tone_accumulator;
  std::int8_t amplitude_slide;   // −15..+15
  std::uint8_t noise_accumulator;
  std::int8_t envelope_accumulator;
};

// One frame of a voice: what the chip gets from it.
struct VoiceFrame {
  std::int16_t tone_offset;  // t: added to the note's period
  std::int8_t ornament;      // semitones added to the note
  std::uint8_t amplitude;    // 0..15 after the amplitude slide
  bool tone_on, noise_on;
  bool envelope_mode;        // the envelope drives the level (when the channel's envelope is on)
  bool sets_noise;           // noise on: the shared noise offset becomes `noise_offset`
  std::uint8_t noise_offset;
  std::int8_t envelope_offset;  // noise off: added to the shared envelope offset
};

// The tone period a note plays on a frame of its voice: the ornament's
// note's period and the sample's tone offset, in the register's 12 bits.
inline int frame_tone_period(const TuningChoice& tuning, int note, const VoiceFrame& f) {
  return register_period(note_period(tuning, ornament_note(note, f.ornament)) + f.tone_offset);
}

NoteVoice start_voice(const SampleRef& sample, const SampleRef& ornament);
// Computes this frame's values and moves the voice on to the next frame.
VoiceFrame step_voice(const ModuleImage& image, NoteVoice& voice);

// ---- The whole player --------------------------------------------------

inline constexpr int player_samples = 128;   // a sample byte of its own names 0..127
inline constexpr int player_ornaments = 16;

// The module's samples and ornaments as the player has looked them up, each
// read from the module once: a song starts thousands of notes from a few.
struct VoiceRefs {
  SampleRef samples[player_samples];
  bool sample_read[player_samples];
  SampleRef ornaments[player_ornaments];
  bool ornament_read[player_ornaments];
};

struct ChannelState {
  std::uint16_t stream;        // next byte of the channel's stream
  std::uint8_t note;           // 0..95
  std::uint8_t sample, ornament;
  NoteVoice voice;
  std::uint8_t volume;         // 1..15
  bool sounding;
  bool envelope_on;
  std::uint8_t skip_count, skip_counter;
  std::int16_t slide_value, slide_step;
  std::uint8_t slide_delay, slide_counter;
  bool portamento;
  std::uint8_t target_note;
  std::int16_t target_difference;
  std::uint8_t on_time, off_time, on_off_counter;
  bool on_off_read;            // a row read the on/off command (a walk clears it)
  bool slide_read;             // a row read a tone slide or portamento (a walk clears it)
  std::uint8_t sound_set;      // sound_set_* bits of the bytes rows read (a walk clears it)
  std::uint16_t period;        // last period written
  // The same stream rows counted as the pattern decoder counts them (skip
  // count 1 at every pattern's start), so a row maps onto the decoded grid.
  std::uint8_t grid_skip;
  int grid_row;
};

// What a channel's row bytes set of the sound, with or without a note: a
// sample (its line position runs on), an ornament (it starts at step 0) and
// the envelope on or off (the ornament starts at step 0 too).
inline constexpr std::uint8_t sound_set_sample = 1;
inline constexpr std::uint8_t sound_set_ornament = 2;
inline constexpr std::uint8_t sound_set_envelope = 4;

// A note (or a release) as the song starts it: where it stands and what is
// in force.
struct NoteStart {
  bool release;       // 0xC0: the channel falls silent
  int frame;          // frames since the song's start
  int position;       // song position
  int grid_row;       // row of the decoded pattern
  int channel;        // 0..2
  std::uint8_t note;  // player note 0..95
  std::uint8_t sample, ornament;
  bool envelope_on;
  std::uint8_t envelope_shape;    // R13 last written (envelope on)
  std::uint16_t envelope_period;  // envelope base in force
  std::uint8_t volume;            // channel volume 1..15
  std::uint8_t noise_base;        // channel B's noise base in force once the row is read
};

struct PlayerState {
  TuningChoice tuning;
  ChannelState channels[ay_channels];
  int position;           // current song position
  int position_count;
  // Chip 2 of a shared TurboSound module: each position plays pattern
  // pattern_base − 1 − p instead of its listed pattern p.
  bool mirrored_patterns;
  std::uint8_t pattern_base;
  bool wrapped;           // the song went past its last position
  // The callbacks go on past the wrap: a TurboSound walk follows both chips
  // through the orders its plan unrolls. Else they end there.
  bool told_past_wrap;
  std::uint8_t tempo;     // frames per row (0 plays as 256)
  std::uint8_t tempo_counter;
  int rows_in_pattern;    // channel A's stream rows read in this pattern
  std::uint8_t noise_base, noise_offset;
  std::uint16_t envelope_base;
  std::int16_t envelope_slide_value, envelope_slide_step;
  std::uint8_t envelope_slide_delay, envelope_slide_counter;
  std::uint8_t envelope_shape;
  bool r13_written;
  VoiceRefs refs;
  int frame;             // frames played (a walk counts its rows' frames)
  int positions_entered; // positions entered, the first and every one after a wrap too
  int rows_read;         // rows read (each a frame on which the tempo counter ran out)
  bool tempo_read;       // the rows last read held a tempo command
  // Optional: told of every note and release once its row is read.
  void (*on_note)(const NoteStart& start, void* context);
  // Optional: told as the song enters a position, before its first rows are
  // read (what the channels keep from the pattern before is in force).
  void (*on_position)(const PlayerState& player, void* context);
  // Optional: told once the three channels have read a row and their notes
  // have been told.
  void (*on_row)(const PlayerState& player, void* context);
  NoteStart pending[ay_channels];
  bool pending_note[ay_channels];
  void* context;
};

// Frames a row lasts at the player's tempo (0 plays as 256).
inline int frames_per_row(const PlayerState& player) { return player.tempo == 0 ? 256 : player.tempo; }

// The player at the song's start.
void start_player(const ModuleImage& image, const SongOrder& order, PlayerState& player);

// Plays one frame: reads the rows that are due, then computes the registers.
void play_frame(const ModuleImage& image, const SongOrder& order, PlayerState& player, AyFrame& frame);

// Both chips of a TurboSound song (pt3/turbosound.h), frame by frame.
//   two modules: two players, each stepped once a frame from its own module,
//     tempo, positions and loop;
//   one shared module: chip 2 plays pattern B − 1 − p where chip 1 plays p;
//     one speed drives both: a row's tempo command sets it for both chips,
//     chip 2's winning where both chips give one on the same row.
struct TwoChipSong {
  const ModuleImage* modules[turbosound_chips];  // a shared module: the same module twice
  const SongOrder* orders[turbosound_chips];
  TurboSoundLayout layout;                       // two_modules or shared_module
};

struct TwoChipPlayer {
  PlayerState chips[turbosound_chips];  // callbacks set before the start are kept, per chip
};

void start_two_chips(const TwoChipSong& song, TwoChipPlayer& player);

// One frame of both chips: frame 0 is chip 1's registers, frame 1 chip 2's.
void play_two_chip_frame(const TwoChipSong& song, TwoChipPlayer& player, AyFrame (&frames)[turbosound_chips]);

// Both chips on to the next frame on which either reads rows, reading them
// without computing registers (the frames between change nothing a row
// reads). Each chip's `frame` then counts the frames played, as play_frame
// leaves it: the rows were read on the last of them.
// Returns the chips that read rows: bit 0 chip 1, bit 1 chip 2.
int step_two_chip_rows(const TwoChipSong& song, TwoChipPlayer& player);

// Reads the rows of one whole song, first position to last, without computing
// frames: what a walk over the song's notes needs. Bounded by the module's size.
void walk_song_rows(const ModuleImage& image, const SongOrder& order, PlayerState& player);

}  // namespace kestro::chip
