#include "translate/two_chip_song.h"

#include <cstdio>
#include <cstring>

#include "base/failure.h"
#include "pt3/pattern_decoder.h"
#include "translate/cell_rules.h"

namespace kestro {
namespace {

constexpr int chip_channels = two_chip_flow_channel;
constexpr int two_chip_channels = chip_channels + 2;  // the flow channel and its overflow
constexpr std::uint8_t note_delay = 0xD0;              // SDx: the cell waits x ticks
static_assert(two_chip_channels <= max_song_channels);

// The grid each chip's rows are read from, decoded when a row needs another pattern.
struct ChipGrids {
  const chip::TwoChipSong* chips;
  RowGrid* grids;
  int decoded[turbosound_chips];  // the pattern each grid holds, −1: none
};

const ChannelCell& chip_cell(ChipGrids& g, int chip, const PlanRow& row, int channel) {
  static constexpr ChannelCell none{};
  if (row.pattern[chip] < 0 || row.row[chip] >= grid_rows) return none;
  if (g.decoded[chip] != row.pattern[chip]) {
    decode_pattern_channels(*g.chips->modules[chip], g.grids[chip], static_cast<std::uint8_t>(row.pattern[chip]));
    g.decoded[chip] = row.pattern[chip];
  }
  return g.grids[chip].rows[row.row[chip]].cells[channel];
}

void translate_pattern(ChipGrids& g, const TwoChipPlan& plan, int k, const VolumeTable& volumes, Song& song) {
  const PlanPattern& planned = plan.patterns[k];
  const int written_rows = planned.rows < min_written_rows ? min_written_rows : planned.rows;
  SongPattern& pattern = song.patterns[k];
  pattern.rows = written_rows;
  pattern.first_cell = song.cell_count;
  song.cell_count += written_rows * song.channel_count;
  Carry carries[chip_channels] = {};  // nothing carries over from the pattern before
  const auto jump_order = static_cast<std::uint8_t>(plan.jump_order);

  for (int r = 0; r < written_rows; ++r) {
    SongCell* cells = song_row(song, k, r);
    for (int c = 0; c < two_chip_channels; ++c) cells[c] = empty_cell;
    // The rows that pad a short pattern to 32 are never played.
    if (r >= planned.rows) continue;
    const PlanRow& row = plan.rows[planned.first_row + r];
    const bool last = r == planned.rows - 1;
    RowFlags flags{row.sets_speed, last && planned.rows < min_written_rows && !planned.jumps, last && planned.jumps};

    for (int chip = 0; chip < turbosound_chips; ++chip) {
      for (int channel = 0; channel < channel_count; ++channel) {
        const int at = chip * channel_count + channel;
        const ChannelCell& cell = chip_cell(g, chip, row, channel);
        const bool blank = cell.note == 0 && cell.sample == 0 && cell.volume == 0 && cell.effect_command == 0;
        if (blank && !carries[at].active && !flags.jumps && !flags.breaks) continue;
        const CellColumns columns{cell.sample, cell.volume};
        if (row.delay[chip] == 0) {
          cells[at] = translate_cell(cell, columns, ChipTiming{}, carries[at], flags, jump_order, volumes);
          continue;
        }
        // A delayed cell keeps its command slot for the delay where it
        // starts a note, an instrument or a volume; the jump or break goes on.
        RowFlags none{};
        SongCell out = translate_cell(cell, columns, ChipTiming{}, carries[at], none, jump_order, volumes);
        if (out.note != song_no_note || out.instrument != 0 || out.volume != song_no_volume) {
          out.command = song_special;
          out.parameter = static_cast<std::uint8_t>(note_delay | row.delay[chip]);
        }
        cells[at] = out;
      }
    }
    if (flags.sets_speed) cells[two_chip_flow_channel] = SongCell{song_no_note, 0, song_no_volume, song_set_speed, row.speed};
    SongCell& own = cells[two_chip_flow_channel + (flags.sets_speed ? 1 : 0)];
    if (flags.jumps) {
      own = SongCell{song_no_note, 0, song_no_volume, song_jump_to_order, jump_order};
    } else if (flags.breaks) {
      own = SongCell{song_no_note, 0, song_no_volume, song_break_to_row, 0};
    }
  }
}

void translate_fields(const chip::TwoChipSong& chips, const TwoChipPlan& plan, Song& song) {
  const ModuleImage& first = *chips.modules[0];
  const ModuleImage& second = *chips.modules[1];
  std::memcpy(song.name, first.song_title, sizeof song.name);
  const int length = std::snprintf(song.message, sizeof song.message, "Music: %s\r   by: %s", first.song_title,
                                   first.song_author);
  if (std::strcmp(first.song_title, second.song_title) != 0 || std::strcmp(first.song_author, second.song_author) != 0) {
    std::snprintf(song.message + length, sizeof song.message - static_cast<std::size_t>(length),
                  "\rChip 2: %s\r   by: %s", second.song_title, second.song_author);
  }
  song.initial_tempo = it_tempo_50_hz;
  song.channel_count = two_chip_channels;
  song.enabled_channels = two_chip_channels - 1;  // the overflow only where a row needs it
  song.order_count = plan.order_count;
  std::memcpy(song.orders, plan.orders, static_cast<std::size_t>(plan.order_count));
  song.pattern_count = plan.pattern_count;
  song.instrument_count = 0;
  song.sample_count = 0;
  song.sample_data = SampleData{};
  song.cell_count = 0;
}

}  // namespace

void translate_two_chip_song(const chip::TwoChipSong& chips, const TwoChipPlan& plan, const VolumeTable& volumes,
                             RowGrid (&grids)[turbosound_chips], Song& song) {
  song.progress = SongProgress{false, 0, -1, 0};
  song.initial_speed = module_byte(*chips.modules[0], pt3_header::tempo);
  if (song.initial_speed == 0) fail_bad_module();  // nothing of the song is set yet
  translate_fields(chips, plan, song);
  song.progress.song_fields = true;

  ChipGrids g{&chips, grids, {-1, -1}};
  for (int k = 0; k < plan.pattern_count; ++k) {
    song.progress.patterns = k;
    song.progress.row = -1;
    translate_pattern(g, plan, k, volumes, song);
    for (int r = 0; r < song.patterns[k].rows; ++r) {
      if (song_row(song, k, r)[two_chip_flow_channel + 1].command != song_no_command) {
        song.enabled_channels = two_chip_channels;
      }
    }
  }
  song.progress.patterns = plan.pattern_count;
}

}  // namespace kestro
