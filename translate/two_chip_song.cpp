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

// Where each chip's rows land: the orders in turn, each playing its IT
// pattern's rows; the first order to play a pattern decides its cells.
chip::TwoChipRows placed_rows;

void place_rows(const TwoChipPlan& plan, chip::TwoChipRows& placed) {
  placed.slot_count = plan.pattern_count;
  bool played[max_song_patterns] = {};
  for (int c = 0; c < turbosound_chips; ++c) placed.count[c] = 0;
  for (int o = 0; o < plan.order_count; ++o) {
    const int k = plan.orders[o];
    const bool first_pass = !played[k];
    played[k] = true;
    const PlanPattern& pattern = plan.patterns[k];
    for (int r = 0; r < pattern.rows; ++r) {
      const PlanRow& row = plan.rows[pattern.first_row + r];
      for (int c = 0; c < turbosound_chips; ++c) {
        if (row.pattern[c] < 0) continue;
        placed.rows[c][placed.count[c]++] = chip::RowPlace{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(r),
                                                           static_cast<std::uint8_t>(o), first_pass};
      }
    }
  }
}

// What a chip cell gets from the chip sounds' marks: the instrument, the
// volume stated, a cut where the chip falls silent, the cut tick and
// tremor; a delayed row's cut tick counts from the IT row's start.
struct ChipCell {
  ChannelCell cell;
  CellColumns columns;
  ChipTiming timing;
};

ChipCell with_marks(const ChannelCell& cell, const CellMarks* marks, const PlanRow& row, int chip, int r, int at,
                    ChannelSounds& last) {
  if (marks == nullptr) return ChipCell{cell, CellColumns{cell.sample, cell.volume, nullptr}, ChipTiming{}};
  ChipCell out{cell, columns_of(cell, marks, r, at, last), timing_of(*marks, r, at)};
  if (marks->cut[r][at] && cell.note == 0) out.cell.note = note_release;
  if (out.timing.cut_tick != 0 && row.delay[chip] != 0) {
    const int tick = out.timing.cut_tick + row.delay[chip];
    out.timing.cut_tick = static_cast<std::uint8_t>(tick < 16 && tick < row.speed ? tick : 0);
  }
  return out;
}

void translate_pattern(ChipGrids& g, const TwoChipPlan& plan, int k, const VolumeTable& volumes,
                       const chip::ChipSounds* sounds, Song& song) {
  const PlanPattern& planned = plan.patterns[k];
  const int written_rows = planned.rows < min_written_rows ? min_written_rows : planned.rows;
  SongPattern& pattern = song.patterns[k];
  pattern.rows = written_rows;
  pattern.first_cell = song.cell_count;
  song.cell_count += written_rows * song.channel_count;
  Carry carries[chip_channels] = {};  // nothing carries over from the pattern before
  ChannelSounds sounded[chip_channels] = {};  // the instrument and volume of the note before
  const auto jump_order = static_cast<std::uint8_t>(plan.jump_order);
  CellMarks pattern_marks{};
  const CellMarks* marks = nullptr;
  if (sounds != nullptr) {
    pattern_marks = marks_of(*sounds, k);
    marks = &pattern_marks;
    // but on/off switching, with chip sounds: on the chip it runs on.
    const EffectTranslation& on_off = translation_of(vibrato);
    for (int at = 0; at < chip_channels; ++at) {
      const std::uint8_t parameter = marks->run_in_on_off[at];
      if (parameter >= on_off.lowest_parameter) carries[at] = Carry{true, on_off.command, parameter};
    }
  }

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
        const ChannelCell& source = chip_cell(g, chip, row, channel);
        const bool blank = source.note == 0 && source.sample == 0 && source.volume == 0 && source.effect_command == 0;
        if (marks == nullptr && blank && !carries[at].active && !flags.jumps && !flags.breaks) continue;
        const ChipCell c = with_marks(source, marks, row, chip, r, at, sounded[at]);
        if (row.delay[chip] == 0) {
          cells[at] = translate_cell(c.cell, c.columns, c.timing, carries[at], flags, jump_order, volumes);
          add_sound_change(c.cell, marks, r, at, sounded[at], volumes, cells[at]);
          continue;
        }
        // A delayed cell keeps its command slot for the delay where it
        // starts a note, an instrument or a volume; the jump or break goes on.
        RowFlags none{};
        SongCell out = translate_cell(c.cell, c.columns, c.timing, carries[at], none, jump_order, volumes);
        add_sound_change(c.cell, marks, r, at, sounded[at], volumes, out);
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

void translate_fields(const chip::TwoChipSong& chips, const TwoChipPlan& plan, const VolumeTable& volumes,
                      const chip::ChipSounds* sounds, Song& song) {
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
  song.cell_count = 0;
  song.instrument_count = 0;
  song.sample_count = 0;
  song.sample_data = SampleData{};
  if (sounds != nullptr) translate_chip_sounds(*sounds, volumes, song);
}

}  // namespace

void build_two_chip_song_sounds(const chip::TwoChipSong& chips, const TwoChipPlan& plan,
                                const VolumeTable* user_volumes, chip::ChipSounds& sounds) {
  place_rows(plan, placed_rows);
  chip::build_two_chip_sounds(chips, placed_rows, user_volumes, sounds);
}

void translate_two_chip_song(const chip::TwoChipSong& chips, const TwoChipPlan& plan, const VolumeTable& volumes,
                             const chip::ChipSounds* sounds, RowGrid (&grids)[turbosound_chips], Song& song) {
  song.initial_speed = module_byte(*chips.modules[0], pt3_header::tempo);
  if (song.initial_speed == 0) fail_bad_module();  // nothing of the song is set yet
  translate_fields(chips, plan, volumes, sounds, song);

  ChipGrids g{&chips, grids, {-1, -1}};
  for (int k = 0; k < plan.pattern_count; ++k) {
    translate_pattern(g, plan, k, volumes, sounds, song);
    for (int r = 0; r < song.patterns[k].rows; ++r) {
      if (song_row(song, k, r)[two_chip_flow_channel + 1].command != song_no_command) {
        song.enabled_channels = two_chip_channels;
      }
    }
  }
}

}  // namespace kestro
