#include "translate/translate_song.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/failure.h"
#include "pt3/pattern_decoder.h"
#include "translate/cell_rules.h"
#include "translate/pattern_numbering.h"

namespace kestro {
namespace {

static_assert(chip::max_chip_samples == max_song_samples && chip::max_instruments == max_song_instruments);
static_assert(chip::pattern_slots <= max_song_patterns);
static_assert(grid_rows == max_song_rows && chip::envelope_nodes == song_envelope_nodes);
static_assert(chip::name_room == song_name_room);

// A one-chip song's channels: A, B, C, the flow channel, its overflow.
constexpr int flow_channel = channel_count;
constexpr int one_chip_channels = channel_count + 2;


// One IT pattern from the decoded grid.
//   decoded_rows: channel C's row count (1..200);
//   plays_last:   the song's last position plays this IT pattern, so its
//                 last decoded row jumps to the loop position;
//   marks:        with chip sounds, the walk's marks; else nullptr, and the
//                 instrument column holds the PT3 sample number;
//   it_pattern:   the song pattern filled, its rows taken from song.cells.
void translate_rows(const RowGrid& grid, int decoded_rows, bool plays_last, std::uint8_t loop_position,
                    const VolumeTable& volumes, const CellMarks* marks, Song& song, int it_pattern) {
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
      if (marks != nullptr) timing = timing_of(*marks, r, channel);
      cells[channel] = translate_cell(cell, columns_of(cell, marks, r, channel, sounds[channel]), timing,
                                      carries[channel], flags, loop_position, volumes);
      add_sound_change(cell, marks, r, channel, sounds[channel], volumes, cells[channel]);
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
      if (speed == 0) fail_bad_module();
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


void translate_song_fields(const ModuleImage& image, const SongOrder& order, const PatternNumbering& numbering,
                           Song& song) {
  std::memcpy(song.name, image.song_title, sizeof song.name);
  std::snprintf(song.message, sizeof song.message, "Music: %s\r   by: %s", image.song_title, image.song_author);
  song.initial_tempo = it_tempo_50_hz;
  song.channel_count = one_chip_channels;
  song.enabled_channels = song_all_channels;
  song.order_count = order.position_count;
  std::memcpy(song.orders, numbering.of_position, static_cast<std::size_t>(song.order_count));
  song.pattern_count = numbering.count;
}

}  // namespace

void build_song_sounds(const ModuleImage& image, const SongOrder& order, const VolumeTable* user_volumes,
                       chip::ChipSounds& sounds) {
  PatternNumbering numbering;
  number_patterns(order, numbering);
  chip::build_chip_sounds(image, order, numbering.of_position, user_volumes, sounds);
}

void translate_song(const ModuleImage& image, const SongOrder& order, const VolumeTable& volumes,
                    const chip::ChipSounds* sounds, RowGrid& grid, Song& song) {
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

  const std::uint8_t loop_position = module_byte(image, pt3_header::loop_position);
  const bool copy_written = numbering.closing_copy >= 0 && order.pattern_used[numbering.last_pattern] != 0;
  for (int k = 0; k < numbering.count; ++k) {
    SongPattern& pattern = song.patterns[k];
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
    auto marks_at = [&](int slot) -> const CellMarks* {
      if (sounds == nullptr) return nullptr;
      marks = marks_of(*sounds, slot);
      return &marks;
    };
    const bool plays_last = numbering.closing_copy < 0 && k == numbering.last_pattern;
    translate_rows(grid, decoded_rows, plays_last, loop_position, volumes, marks_at(k), song, k);
    // The closing copy, from the same decoded rows: only it jumps.
    if (copy_written && k == numbering.last_pattern) {
      translate_rows(grid, decoded_rows, true, loop_position, volumes, marks_at(numbering.closing_copy),
                     song, numbering.closing_copy);
    }
  }
}

}  // namespace kestro
