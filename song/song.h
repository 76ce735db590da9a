// The song as the IT module holds it: order list, patterns of rows of cells
// (note, instrument, volume column, command, parameter), instruments and
// samples. The translation (translate/) fills it from the PT3 module; the IT
// writer (it/) lays it out and knows no other format.
//
// Channels: a one-chip song has the AY's A, B, C, then the flow channel (set
// speed, or a jump or break that found no free command slot) and the channel
// of a jump or break on a row whose flow channel sets the speed. A two-chip
// song has six chip channels before the same two.
#pragma once

#include <cstdint>

namespace kestro {

inline constexpr int max_song_channels = 8;     // two chips' six channels, the flow channel and its overflow
inline constexpr int max_song_orders = 256;     // the most entries an IT order list holds
inline constexpr int max_song_patterns = 200;   // Impulse Tracker's limit; one chip's songs use 86 at most
inline constexpr int max_song_rows = 200;       // the most rows an IT pattern holds
inline constexpr int max_song_instruments = 99; // Impulse Tracker's and Schism Tracker's limit
inline constexpr int max_song_samples = 99;     // Impulse Tracker's limit: the chip's waveforms and buzzers
inline constexpr int song_notes = 120;          // C-0..B-9
inline constexpr int song_envelope_nodes = 25;  // the most an IT envelope holds
inline constexpr int song_name_room = 26;       // instrument and sample names: 25 characters and a 0
inline constexpr int song_title_room = 33;      // the whole title: 32 characters and a 0
// "Music: " CR "   by: ", title, author; a two-chip song's chip 2 line
// CR "Chip 2: " CR "   by: ", title, author; then 0.
inline constexpr int song_message_room = 16 + 32 + 32 + 16 + 32 + 32 + 1;
inline constexpr int song_all_channels = 64;  // the channels an IT header sets

// Notes as OpenMPT's ModCommand holds them: 0 none, 1..120 C-0..B-9.
inline constexpr std::uint8_t song_no_note = 0;
inline constexpr std::uint8_t song_note_cut = 254;
inline constexpr std::uint8_t song_no_volume = 255;  // volume column values are 0..64

// Commands as IT numbers them (A = 1), the ones the translation writes.
enum SongCommand : std::uint8_t {
  song_no_command = 0,
  song_set_speed = 1,        // A
  song_jump_to_order = 2,    // B
  song_break_to_row = 3,     // C
  song_pitch_slide_down = 5, // E
  song_pitch_slide_up = 6,   // F
  song_portamento = 7,       // G
  song_tremor = 9,           // I
  song_special = 19,         // S; SCx cuts the note at tick x
};

struct SongCell {
  std::uint8_t note;        // song_no_note, 1..120, song_note_cut
  std::uint8_t instrument;  // 0: none, 1..99
  std::uint8_t volume;      // volume column 0..64, song_no_volume
  std::uint8_t command;     // SongCommand, 0: none
  std::uint8_t parameter;
};

// Every pattern's rows lie in Song::cells, channel_count cells a row, one
// pattern after another in the order they were translated: a song touches
// only the memory its own rows take.
struct SongPattern {
  int rows;        // 1..200; 0: no position plays it, and it is not written
  int first_cell;  // its row 0 in Song::cells
};
inline constexpr int max_song_cells = max_song_patterns * max_song_rows * max_song_channels;

struct SongEnvelopeNode {
  std::int8_t value;  // 0..64 for volume, −32..32 for pitch (half-semitones)
  std::uint16_t tick;
};

struct SongEnvelope {
  bool on;
  bool loops;
  std::uint8_t node_count;  // 1..25
  std::uint8_t loop_begin, loop_end;  // node numbers
  SongEnvelopeNode nodes[song_envelope_nodes];
};

struct SongInstrument {
  char name[song_name_room];
  std::uint8_t played_note[song_notes];  // IT note (0..119) played for each input note
  std::uint8_t sample[song_notes];       // 1-based sample for each input note
  SongEnvelope volume;
  SongEnvelope pitch;
};

struct SongSample {
  char name[song_name_room];
  std::uint32_t length;    // in sample values
  std::uint32_t loop_begin;  // the loop runs from here to the end (0: the whole sample)
  std::uint32_t c5_speed;  // values a second at C-5
  std::uint8_t volume;     // default volume 0..64, what a note with an instrument starts at
  bool sixteen_bit;        // its values are 16-bit (SampleData::fill16), else 8-bit
};

// The samples' signed data, made as the writer puts it after the patterns:
// `fill` (8-bit samples) and `fill16` (16-bit ones) give `count` values of
// sample `sample` from value `first` on. Calls come a sample at a time, each
// from its value 0 on.
struct SampleData {
  void (*fill)(const void* source, int sample, std::uint32_t first, std::uint32_t count, std::int8_t* out);
  void (*fill16)(const void* source, int sample, std::uint32_t first, std::uint32_t count, std::int16_t* out);
  const void* source;
};

struct Song {
  char name[song_title_room];          // the IT header keeps its first 25 characters
  char message[song_message_room];     // the song message, without its closing 0
  std::uint8_t initial_speed;          // IS, 1..255
  std::uint8_t initial_tempo;          // IT: ticks a second × 2.5
  int channel_count;                   // 1..max_song_channels
  int enabled_channels;                // the header's channels played: 1..64 (a one-chip song: all 64)
  int order_count;                     // 1..256 positions
  std::uint8_t orders[max_song_orders];  // the IT pattern of each position
  int pattern_count;                   // PatNum
  SongPattern patterns[max_song_patterns];
  int cell_count;                      // cells the patterns' rows take so far
  SongCell cells[max_song_cells];
  int instrument_count;                // 0: the module holds patterns only
  SongInstrument instruments[max_song_instruments];
  int sample_count;
  SongSample samples[max_song_samples];
  SampleData sample_data;
};

// The channel_count cells of row `row` of pattern `pattern`.
inline SongCell* song_row(Song& song, int pattern, int row) {
  return song.cells + song.patterns[pattern].first_cell + row * song.channel_count;
}
inline const SongCell* song_row(const Song& song, int pattern, int row) {
  return song.cells + song.patterns[pattern].first_cell + row * song.channel_count;
}

}  // namespace kestro
