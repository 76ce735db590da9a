// The rules that turn one decoded PT3 cell into an IT cell, shared by the
// one-chip and the two-chip translation: the effect table, the effects
// carried over the rows after them, the instrument and volume columns (with
// chip sounds, the song walk's marks), and the chip sounds as IT
// instruments and samples.
#pragma once

#include <cstdint>

#include "base/volume_table.h"
#include "chip/chip_sounds.h"
#include "pt3/row_grid.h"
#include "song/song.h"

namespace kestro {

inline constexpr int min_written_rows = 32;           // shorter patterns are padded and end with a break
inline constexpr std::uint8_t it_tempo_50_hz = 125;  // 50 ticks a second, the AY player's rate
inline constexpr std::uint8_t pt3_note_offset = 12;  // grid notes 1..96 become C-1..B-8 (IT notes 12..107)
inline constexpr std::uint8_t sample_volume = 15;    // a note with an instrument starts at the sample's volume

// The grid effects IT can express, indexed by grid effect code. A cell's
// effect is translated only when its delay and parameter byte allow it.
struct EffectTranslation {
  std::uint8_t command;          // 0: no IT counterpart
  bool needs_delay;              // a delay of 0 means the effect never runs
  std::uint8_t lowest_parameter; // smaller parameter bytes are not translated
  std::uint8_t highest_value;    // larger parameter bytes are written as this
};

const EffectTranslation& translation_of(std::uint8_t effect);

inline constexpr SongCell empty_cell{song_no_note, 0, song_no_volume, song_no_command, 0};

// With chip sounds, the song walk's marks for one IT pattern (chip/chip_sounds.h
// says what each holds).
// Channels are the chips' (0..2 chip 1's, 3..5 chip 2's).
struct CellMarks {
  const std::uint8_t (*instrument)[chip::chip_channels];
  const std::uint8_t (*volume)[chip::chip_channels];
  const bool (*cut)[chip::chip_channels];
  const std::uint8_t* run_in_on_off;
  const std::uint8_t (*cut_tick)[chip::chip_channels];
  const std::uint8_t (*tremor)[chip::chip_channels];
  const std::uint8_t (*slide_command)[chip::chip_channels];
  const std::uint8_t (*slide_parameter)[chip::chip_channels];
  const std::uint8_t (*sound_note)[chip::chip_channels];
  const chip::ChipInstrument* instruments;  // their volume columns
  int instrument_count;
};

// The marks of IT pattern `slot`.
CellMarks marks_of(const chip::ChipSounds& sounds, int slot);

// An effect repeated with value 0 on the rows after it, so it keeps running.
struct Carry {
  bool active;
  std::uint8_t command;
  std::uint8_t parameter;  // stated on the next row: 0 repeats the last one
};

struct RowFlags {
  bool sets_speed;
  bool breaks;
  bool jumps;
};

// What the instrument and volume columns get: the cell's own sample and
// volume, or with chip sounds the instrument the note starts and the volume
// in force.
struct CellColumns {
  std::uint8_t instrument;  // 0: none
  std::uint8_t volume;      // PT3 volume, 0: none
  // With chip sounds, the IT volume of each PT3 volume for the instrument
  // sounding; nullptr: the translation's table.
  const VolumeTable* levels;
};

// A note the song never plays (a channel stream running past the row where
// channel A ends the pattern) takes the channel's instrument and volume from
// the note before it in the pattern, or the first instrument.
struct ChannelSounds {
  std::uint8_t instrument;
  std::uint8_t volume;
};

CellColumns columns_of(const ChannelCell& cell, const CellMarks* marks, int row, int channel, ChannelSounds& last);

// With chip sounds, what the cell adds to the chip's timing: a note cut at a
// tick of the row (0: none), and whether on/off with an off time of 0 stays
// out of the tremor (the cut carries it).
struct ChipTiming {
  std::uint8_t cut_tick;
  bool cuts_off_for_good;
  std::uint8_t tremor;  // the tremor value the row states, 0: its own
  // The pitch slide the row states in place of its own or carried one (E, F
  // or G), chip::slide_still for none, 0: its own.
  std::uint8_t slide_command;
  std::uint8_t slide_parameter;
};

// The chip timing of a marked cell.
ChipTiming timing_of(const CellMarks& marks, int row, int channel);

SongCell translate_cell(const ChannelCell& cell, const CellColumns& columns, const ChipTiming& timing, Carry& carry,
                        RowFlags& flags, std::uint8_t loop_position, const VolumeTable& volumes);

// With chip sounds, a cell without a note whose row changes the sound of the
// note in force (the walk's mark) gets that note with the new sound's
// instrument, and the channel volume in force where the cell sets none; its
// effect, carried or its own, stays as translated.
void add_sound_change(const ChannelCell& cell, const CellMarks* marks, int row, int channel, ChannelSounds& last,
                      const VolumeTable& volumes, SongCell& out);

// The chip sounds' instruments and samples into the song.
void translate_chip_sounds(const chip::ChipSounds& sounds, const VolumeTable& volumes, Song& song);

}  // namespace kestro
