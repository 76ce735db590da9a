#include "translate/translate_song.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/failure.h"
#include "pt3/pattern_decoder.h"
#include "translate/pattern_numbering.h"

namespace kestro {
namespace {

static_assert(chip::max_chip_samples == max_song_samples && chip::max_instruments == max_song_instruments);
static_assert(chip::it_pattern_slots == max_song_patterns && grid_rows == max_song_rows);
static_assert(chip::it_notes == song_notes && chip::envelope_nodes == song_envelope_nodes);
static_assert(chip::name_room == song_name_room);

// A one-chip song's channels: A, B, C, the flow channel, its overflow.
constexpr int flow_channel = channel_count;
constexpr int one_chip_channels = channel_count + 2;
constexpr int min_written_rows = 32;     // shorter patterns are padded and end with a break
constexpr std::uint8_t it_tempo_50_hz = 125;  // 50 ticks a second, the AY player's rate
constexpr std::uint8_t pt3_note_offset = 12;  // grid notes 1..96 become C-1..B-8 (IT notes 12..107)
constexpr std::uint8_t sample_volume = 15;    // a note with an instrument starts at the sample's volume

// The grid effects IT can express, indexed by grid effect code. A cell's
// effect is translated only when its delay and parameter byte allow it.
struct EffectTranslation {
  std::uint8_t command;          // 0: no IT counterpart
  bool needs_delay;              // a delay of 0 means the effect never runs
  std::uint8_t lowest_parameter; // smaller parameter bytes are not translated
  std::uint8_t highest_value;    // larger parameter bytes are written as this
};
constexpr EffectTranslation effect_translations[] = {
    /* 0  none                    */ {0, false, 0, 0},
    /* 1  tone_slide_positive     */ {song_pitch_slide_down, true, 1, 223},  // E, fine slides start at 0xE0
    /* 2  tone_slide_negative     */ {song_pitch_slide_up, true, 0, 223},    // F
    /* 3  tone_portamento         */ {song_portamento, true, 1, 255},        // G
    /* 4  sample_offset           */ {0, false, 0, 0},
    /* 5  ornament_offset         */ {0, false, 0, 0},
    /* 6  vibrato                 */ {song_tremor, false, 16, 255},          // I, needs an on-time
    /* 7                          */ {0, false, 0, 0},
    /* 8                          */ {0, false, 0, 0},
    /* 9  envelope_slide_positive */ {0, false, 0, 0},
    /* 10 envelope_slide_negative */ {0, false, 0, 0},
    /* 11 tempo                   */ {0, false, 0, 0},  // set speed, at row level in the flow channel
};

const EffectTranslation& translation_of(std::uint8_t effect) {
  static constexpr EffectTranslation none{0, false, 0, 0};
  return effect < std::size(effect_translations) ? effect_translations[effect] : none;
}

constexpr SongCell empty_cell{song_no_note, 0, song_no_volume, song_no_command, 0};

// With chip sounds, the song walk's marks for one IT pattern (chip/chip_sounds.h
// says what each holds).
struct CellMarks {
  const std::uint8_t (*instrument)[channel_count];
  const std::uint8_t (*volume)[channel_count];
  const bool (*cut)[channel_count];
  const std::uint8_t* run_in_on_off;
  const std::uint8_t (*cut_tick)[channel_count];
  const std::uint8_t (*tremor)[channel_count];
};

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
};

// A note the song never plays (a channel stream running past the row where
// channel A ends the pattern) takes the channel's instrument and volume from
// the note before it in the pattern, or the first instrument.
struct ChannelSounds {
  std::uint8_t instrument;
  std::uint8_t volume;
};

CellColumns columns_of(const ChannelCell& cell, const CellMarks* marks, int row, int channel, ChannelSounds& last) {
  if (marks == nullptr) return CellColumns{cell.sample, cell.volume};
  const bool starts_note = cell.note != 0 && cell.note != note_release;
  if (!starts_note) return CellColumns{0, cell.volume};
  if (marks->instrument[row][channel] != 0) {
    last = ChannelSounds{marks->instrument[row][channel], marks->volume[row][channel]};
  } else if (last.instrument == 0) {
    last = ChannelSounds{1, sample_volume};
  }
  std::uint8_t volume = cell.volume;
  if (volume == 0 && last.volume != 0 && last.volume != sample_volume) volume = last.volume;
  return CellColumns{last.instrument, volume};
}

// With chip sounds, what the cell adds to the chip's timing: a note cut at a
// tick of the row (0: none), and whether on/off with an off time of 0 stays
// out of the tremor (the cut carries it).
struct ChipTiming {
  std::uint8_t cut_tick;
  bool cuts_off_for_good;
  std::uint8_t tremor;  // the tremor value the row states, 0: its own
};

SongCell translate_cell(const ChannelCell& cell, const CellColumns& columns, const ChipTiming& timing, Carry& carry,
                        RowFlags& flags, std::uint8_t loop_position, const VolumeTable& volumes) {
  SongCell out = empty_cell;
  if (cell.note != 0) {
    out.note = cell.note == note_release ? song_note_cut : static_cast<std::uint8_t>(cell.note + pt3_note_offset);
    carry.active = false;  // a note ends the carried effect
  }
  out.instrument = columns.instrument;
  if (columns.volume != 0) out.volume = static_cast<std::uint8_t>(volumes.entries[columns.volume & 0x0F]);

  const EffectTranslation& translation = translation_of(cell.effect_command);
  const std::uint8_t parameter = effect_parameter(cell);
  bool translated = false;
  if (translation.command != 0) {
    carry.active = false;  // a new effect ends the old one, translated or not
    translated = (!translation.needs_delay || cell.effect_delay != 0) && parameter >= translation.lowest_parameter;
    if (timing.cuts_off_for_good && cell.effect_command == vibrato && (parameter & 0x0F) == 0) translated = false;
  }
  if (!(translated || flags.jumps || flags.breaks || carry.active || timing.cut_tick != 0)) return out;

  // The command slot goes to the first of: this cell's effect, a carried
  // effect, a note cut inside the row, the jump, the break.
  if (timing.tremor != 0 && (translated ? translation.command == song_tremor : carry.active && carry.command == song_tremor)) {
    out.command = song_tremor;
    out.parameter = timing.tremor;
    carry = Carry{true, song_tremor, 0};
  } else if (translated) {
    out.command = translation.command;
    out.parameter = std::min(parameter, translation.highest_value);
    carry = Carry{true, translation.command, 0};
  } else if (carry.active) {
    out.command = carry.command;
    out.parameter = carry.parameter;
    carry.parameter = 0;
  } else if (timing.cut_tick != 0) {
    out.command = song_special;
    out.parameter = static_cast<std::uint8_t>(0xC0 | timing.cut_tick);
  } else if (flags.jumps) {
    out.command = song_jump_to_order;
    out.parameter = loop_position;
    flags.jumps = false;
  } else {
    out.command = song_break_to_row;
    out.parameter = 0;
    flags.breaks = false;
  }
  return out;
}

// One IT pattern from the decoded grid.
//   decoded_rows: channel C's row count (1..200);
//   plays_last:   the song's last position plays this IT pattern, so its
//                 last decoded row jumps to the loop position;
//   marks:        with chip sounds, the walk's marks; else nullptr, and the
//                 instrument column holds the PT3 sample number;
//   it_pattern:   the song pattern filled, its rows taken from song.cells;
//   progress:     where a refused set speed is recorded, nullptr when the
//                 pattern's source was translated already (the closing copy).
void translate_rows(const RowGrid& grid, int decoded_rows, bool plays_last, std::uint8_t loop_position,
                    const VolumeTable& volumes, const CellMarks* marks, Song& song, int it_pattern,
                    SongProgress* progress) {
  const int written_rows = decoded_rows < min_written_rows ? min_written_rows : decoded_rows;
  SongPattern& pattern = song.patterns[it_pattern];
  pattern.rows = written_rows;
  pattern.first_cell = song.cell_count;
  song.cell_count += written_rows * song.channel_count;
  Carry carries[channel_count] = {};  // nothing carries over from the pattern before
  ChannelSounds sounds[channel_count] = {};
  if (marks != nullptr) {
    // but on/off switching, with chip sounds: on the chip it runs on.
    const EffectTranslation& on_off = translation_of(vibrato);
    for (int channel = 0; channel < channel_count; ++channel) {
      const std::uint8_t parameter = marks->run_in_on_off[channel];
      if (parameter >= on_off.lowest_parameter) carries[channel] = Carry{true, on_off.command, parameter};
    }
  }

  for (int r = 0; r < written_rows; ++r) {
    const GridRow& row = grid.rows[r];
    SongCell* cells = song_row(song, it_pattern, r);
    RowFlags flags{};
    for (const ChannelCell& cell : row.cells) flags.sets_speed |= cell.effect_command == tempo;
    flags.breaks = decoded_rows < min_written_rows && r == decoded_rows - 1;
    flags.jumps = plays_last && r == decoded_rows - 1;
    if (flags.jumps) flags.breaks = false;  // the last position's pattern ends with the jump alone
    if (r == decoded_rows) {
      // The rows that pad a short pattern to 32 are never played: the break
      // leaves before them, so nothing carries into them.
      for (Carry& carry : carries) carry.active = false;
    }

    for (int channel = 0; channel < channel_count; ++channel) {
      const ChannelCell& source = row.cells[channel];
      const bool blank = source.note == 0 && source.sample == 0 && source.volume == 0 && source.effect_command == 0;
      if (marks == nullptr && blank && !carries[channel].active && !flags.jumps && !flags.breaks) {
        cells[channel] = empty_cell;  // most cells: nothing to state
        continue;
      }
      ChannelCell cell = source;
      if (marks != nullptr && marks->cut[r][channel] && cell.note == 0) cell.note = note_release;
      ChipTiming timing{};
      if (marks != nullptr) timing = ChipTiming{marks->cut_tick[r][channel], true, marks->tremor[r][channel]};
      cells[channel] = translate_cell(cell, columns_of(cell, marks, r, channel, sounds[channel]), timing,
                                      carries[channel], flags, loop_position, volumes);
    }
    cells[flow_channel] = empty_cell;
    cells[flow_channel + 1] = empty_cell;
    // Set speed always goes to the flow channel; the last of A, B, C to set it wins.
    if (flags.sets_speed) {
      std::uint8_t speed = 0;
      for (const ChannelCell& cell : row.cells) {
        if (cell.effect_command == tempo) speed = effect_parameter(cell);
      }
      cells[flow_channel] = SongCell{song_no_note, 0, song_no_volume, song_set_speed, speed};
      if (speed == 0) {
        if (progress != nullptr) *progress = SongProgress{true, progress->patterns, r, flow_channel};
        fail_bad_module();
      }
    }
    // A jump or break that found no free slot in A, B or C gets the flow
    // channel, or the one after it when the flow channel sets the speed.
    SongCell& own = cells[flow_channel + (flags.sets_speed ? 1 : 0)];
    if (flags.jumps) {
      own = SongCell{song_no_note, 0, song_no_volume, song_jump_to_order, loop_position};
    } else if (flags.breaks) {
      own = SongCell{song_no_note, 0, song_no_volume, song_break_to_row, 0};
    }
  }
}

void copy_envelope(const chip::ChipEnvelope& from, bool on, SongEnvelope& to) {
  to.on = on;
  to.loops = from.loops;
  to.node_count = from.node_count;
  to.loop_begin = from.loop_begin;
  to.loop_end = from.loop_end;
  for (int k = 0; k < song_envelope_nodes; ++k) to.nodes[k] = SongEnvelopeNode{from.nodes[k].value, from.nodes[k].tick};
}

// The chip's waveforms, generated as the writer puts them; the noise
// generator runs from its start for each sample.
void fill_chip_sample(const void* source, int sample, std::uint32_t first, std::uint32_t count, std::int8_t* out) {
  static chip::NoiseRegister noise;
  if (first == 0) noise = chip::NoiseRegister{};
  const auto& sounds = *static_cast<const chip::ChipSounds*>(source);
  chip::fill_wave(sounds.samples[sample].kind, first, count, out, noise);
}

void translate_chip_sounds(const chip::ChipSounds& sounds, const VolumeTable& volumes, Song& song) {
  song.instrument_count = sounds.instrument_count;
  for (int i = 0; i < sounds.instrument_count; ++i) {
    const chip::ChipInstrument& from = sounds.instruments[i];
    SongInstrument& to = song.instruments[i];
    std::memcpy(to.name, from.name, sizeof to.name);
    std::memcpy(to.played_note, from.played_note, sizeof to.played_note);
    std::memcpy(to.sample, from.sample, sizeof to.sample);
    copy_envelope(from.volume, true, to.volume);
    copy_envelope(from.pitch, from.pitch_on, to.pitch);
  }
  song.sample_count = sounds.sample_count;
  for (int s = 0; s < sounds.sample_count; ++s) {
    const chip::ChipSample& from = sounds.samples[s];
    SongSample& to = song.samples[s];
    std::memcpy(to.name, from.name, sizeof to.name);
    to.length = chip::wave_length(from.kind);
    to.c5_speed = from.c5_speed;
    to.volume = static_cast<std::uint8_t>(volumes.entries[sample_volume]);
  }
  song.sample_data = SampleData{fill_chip_sample, &sounds};
}

void translate_song_fields(const ModuleImage& image, const SongOrder& order, const PatternNumbering& numbering,
                           Song& song) {
  std::memcpy(song.name, image.song_title, sizeof song.name);
  std::snprintf(song.message, sizeof song.message, "Music: %s\r   by: %s", image.song_title, image.song_author);
  song.initial_tempo = it_tempo_50_hz;
  song.channel_count = one_chip_channels;
  song.order_count = order.position_count;
  std::memcpy(song.orders, numbering.of_position, static_cast<std::size_t>(song.order_count));
  song.pattern_count = numbering.count;
}

}  // namespace

void translate_song(const ModuleImage& image, const SongOrder& order, const VolumeTable& volumes,
                    const chip::ChipSounds* sounds, RowGrid& grid, Song& song) {
  song.progress = SongProgress{false, 0, -1, 0};
  song.initial_speed = module_byte(image, pt3_header::tempo);
  if (song.initial_speed == 0) fail_bad_module();  // nothing of the song is set yet

  PatternNumbering numbering;
  number_patterns(order, numbering);
  translate_song_fields(image, order, numbering, song);
  song.instrument_count = 0;
  song.sample_count = 0;
  song.sample_data = SampleData{};
  if (sounds != nullptr) translate_chip_sounds(*sounds, volumes, song);
  song.cell_count = 0;
  song.progress.song_fields = true;

  const std::uint8_t loop_position = module_byte(image, pt3_header::loop_position);
  const bool copy_written = numbering.closing_copy >= 0 && order.pattern_used[numbering.last_pattern] != 0;
  for (int k = 0; k < numbering.count; ++k) {
    SongPattern& pattern = song.patterns[k];
    song.progress.patterns = k;
    song.progress.row = -1;
    if (k == numbering.closing_copy) {
      // Translated with the pattern it copies; only the copy is left out when unplayed.
      if (!copy_written) pattern.rows = 0;
      continue;
    }
    if (order.pattern_used[k] == 0) {
      pattern.rows = 0;  // its pointer stays 0
      continue;
    }
    const int decoded_rows = decode_pattern_channels(image, grid, static_cast<std::uint8_t>(k));
    if (decoded_rows > max_song_rows) fail_bad_module();  // a last skip past the rows IT can hold

    CellMarks marks{};
    auto marks_of = [&](int slot) -> const CellMarks* {
      if (sounds == nullptr) return nullptr;
      marks = CellMarks{sounds->cell_instrument[slot], sounds->cell_volume[slot], sounds->cell_cut[slot],
                        sounds->run_in_on_off[slot], sounds->cell_cut_tick[slot], sounds->cell_tremor[slot]};
      return &marks;
    };
    const bool plays_last = numbering.closing_copy < 0 && k == numbering.last_pattern;
    translate_rows(grid, decoded_rows, plays_last, loop_position, volumes, marks_of(k), song, k, &song.progress);
    // The closing copy, from the same decoded rows: only it jumps.
    if (copy_written && k == numbering.last_pattern) {
      translate_rows(grid, decoded_rows, true, loop_position, volumes, marks_of(numbering.closing_copy),
                     song, numbering.closing_copy, nullptr);
    }
  }
  song.progress.patterns = numbering.count;
}

}  // namespace kestro
