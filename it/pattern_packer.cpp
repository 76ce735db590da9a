#include "it/pattern_packer.h"

#include <algorithm>
#include <iterator>

#include "base/failure.h"

namespace kestro {
namespace {

// Channel entry: channel byte (128 + IT channel), mask, then what the mask announces.
constexpr unsigned channel_byte_base = 128;  // bit 7: a mask byte follows
constexpr unsigned speed_channel = 4;        // set speed; a jump or break with no free slot
constexpr unsigned mask_note = 1, mask_instrument = 2, mask_volume = 4, mask_command = 8;
constexpr unsigned it_note_cut = 254;
constexpr unsigned it_note_offset = 11;  // grid notes 1..96 become IT notes 12..107
constexpr unsigned row_end = 0;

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
    /* 1  tone_slide_positive     */ {it_pitch_slide_down, true, 1, 223},  // E, fine slides start at 0xE0
    /* 2  tone_slide_negative     */ {it_pitch_slide_up, true, 0, 223},    // F
    /* 3  tone_portamento         */ {it_portamento, true, 1, 255},        // G
    /* 4  sample_offset           */ {0, false, 0, 0},
    /* 5  ornament_offset         */ {0, false, 0, 0},
    /* 6  vibrato                 */ {it_tremor, false, 16, 255},          // I, needs an on-time
    /* 7                          */ {0, false, 0, 0},
    /* 8                          */ {0, false, 0, 0},
    /* 9  envelope_slide_positive */ {0, false, 0, 0},
    /* 10 envelope_slide_negative */ {0, false, 0, 0},
    /* 11 tempo                   */ {0, false, 0, 0},  // set speed, at row level in channel 4
};

const EffectTranslation& translation_of(std::uint8_t effect) {
  static constexpr EffectTranslation none{0, false, 0, 0};
  return effect < std::size(effect_translations) ? effect_translations[effect] : none;
}

// An effect repeated with value 0 on the rows after it, so it keeps running.
struct Carry {
  bool active;
  std::uint8_t command;
  std::uint8_t parameter;  // written on the next row: 0 repeats the last one
};

struct RowFlags {
  bool sets_speed;
  bool breaks;
  bool jumps;
};

void put_entry_header(unsigned it_channel, unsigned mask, ItModuleBuffer& out) {
  put_byte(out, channel_byte_base + it_channel);
  put_byte(out, mask);
}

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

CellColumns columns_of(const ChannelCell& cell, const CellSounds* cells, int row, int channel, ChannelSounds& last) {
  if (cells == nullptr) return CellColumns{cell.sample, cell.volume};
  const bool starts_note = cell.note != 0 && cell.note != note_release;
  if (!starts_note) return CellColumns{0, cell.volume};
  if (cells->instrument[row][channel] != 0) {
    last = ChannelSounds{cells->instrument[row][channel], cells->volume[row][channel]};
  } else if (last.instrument == 0) {
    last = ChannelSounds{1, 15};
  }
  std::uint8_t volume = cell.volume;
  if (volume == 0 && last.volume != 0 && last.volume != 15) volume = last.volume;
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

void pack_cell(const ChannelCell& cell, const CellColumns& columns, const ChipTiming& timing, unsigned it_channel,
               Carry& carry, RowFlags& flags, std::uint8_t loop_position, const VolumeTable& volumes,
               ItModuleBuffer& out) {
  unsigned mask = 0;
  if (cell.note != 0) {
    mask |= mask_note;
    carry.active = false;  // a note ends the carried effect
  }
  if (columns.instrument != 0) mask |= mask_instrument;
  if (columns.volume != 0) mask |= mask_volume;

  const EffectTranslation& translation = translation_of(cell.effect_command);
  const std::uint8_t parameter = effect_parameter(cell);
  bool translated = false;
  if (translation.command != 0) {
    carry.active = false;  // a new effect ends the old one, translated or not
    translated = (!translation.needs_delay || cell.effect_delay != 0) && parameter >= translation.lowest_parameter;
    if (timing.cuts_off_for_good && cell.effect_command == vibrato && (parameter & 0x0F) == 0) translated = false;
    if (translated) mask |= mask_command;
  }
  if (flags.jumps || flags.breaks || carry.active || timing.cut_tick != 0) mask |= mask_command;
  if (mask == 0) return;

  put_entry_header(it_channel, mask, out);
  if (mask & mask_note) put_byte(out, cell.note == note_release ? it_note_cut : cell.note + it_note_offset);
  if (mask & mask_instrument) put_byte(out, columns.instrument);
  if (mask & mask_volume) put_byte(out, volumes.entries[columns.volume & 0x0F]);
  if (!(mask & mask_command)) return;

  // The command slot goes to the first of: this cell's effect, a carried
  // effect, a note cut inside the row, the jump, the break.
  if (timing.tremor != 0 && (translated ? translation.command == it_tremor : carry.active && carry.command == it_tremor)) {
    put_byte(out, it_tremor);
    put_byte(out, timing.tremor);
    carry = Carry{true, it_tremor, 0};
  } else if (translated) {
    put_byte(out, translation.command);
    put_byte(out, std::min(parameter, translation.highest_value));
    carry = Carry{true, translation.command, 0};
  } else if (carry.active) {
    put_byte(out, carry.command);
    put_byte(out, carry.parameter);
    carry.parameter = 0;
  } else if (timing.cut_tick != 0) {
    put_byte(out, it_special);
    put_byte(out, 0xC0 | timing.cut_tick);
  } else if (flags.jumps) {
    put_byte(out, it_jump_to_order);
    put_byte(out, loop_position);
    flags.jumps = false;
  } else {
    put_byte(out, it_break_to_row);
    put_byte(out, 0);
    flags.breaks = false;
  }
}

// Set speed always goes to channel 4; the last of A, B, C to set it wins.
void pack_set_speed(const GridRow& row, ItModuleBuffer& out) {
  std::uint8_t speed = 0;
  for (const ChannelCell& cell : row.cells) {
    if (cell.effect_command == tempo) speed = effect_parameter(cell);
  }
  put_entry_header(speed_channel, mask_command, out);
  put_byte(out, it_set_speed);
  if (speed == 0) fail_bad_module();
  put_byte(out, speed);
}

}  // namespace

void pack_pattern_rows(ItModuleBuffer& out, const ModuleImage& image, const RowGrid& grid, const VolumeTable& volumes,
                       int decoded_rows, int written_rows, bool plays_last, const CellSounds* cells) {
  const std::uint8_t loop_position = module_byte(image, pt3_header::loop_position);
  Carry carries[channel_count] = {};  // nothing carries over from the pattern before
  ChannelSounds sounds[channel_count] = {};
  if (cells != nullptr) {
    // but on/off switching, with chip sounds: on the chip it runs on.
    const EffectTranslation& on_off = translation_of(vibrato);
    for (int channel = 0; channel < channel_count; ++channel) {
      const std::uint8_t parameter = cells->run_in_on_off[channel];
      if (parameter >= on_off.lowest_parameter) carries[channel] = Carry{true, on_off.command, parameter};
    }
  }

  for (int r = 0; r < written_rows; ++r) {
    const GridRow& row = grid.rows[r];
    RowFlags flags{};
    for (const ChannelCell& cell : row.cells) flags.sets_speed |= cell.effect_command == tempo;
    flags.breaks = decoded_rows < 32 && r == decoded_rows - 1;
    flags.jumps = plays_last && r == decoded_rows - 1;
    if (flags.jumps) flags.breaks = false;  // the last position's pattern ends with the jump alone
    if (r == decoded_rows) {
      // The rows that pad a short pattern to 32 are never played: the break
      // leaves before them, so nothing carries into them.
      for (Carry& carry : carries) carry.active = false;
    }

    for (int channel = 0; channel < channel_count; ++channel) {
      ChannelCell cell = row.cells[channel];
      if (cells != nullptr && cells->cut[r][channel] && cell.note == 0) cell.note = note_release;
      ChipTiming timing{};
      if (cells != nullptr) timing = ChipTiming{cells->cut_tick[r][channel], true, cells->tremor[r][channel]};
      pack_cell(cell, columns_of(cell, cells, r, channel, sounds[channel]), timing, static_cast<unsigned>(channel + 1),
                carries[channel], flags, loop_position, volumes, out);
    }
    if (flags.sets_speed) pack_set_speed(row, out);

    // A jump or break that found no free slot in A, B or C gets an entry of
    // its own, after set speed when channel 4 carries it.
    const unsigned own_channel = speed_channel + (flags.sets_speed ? 1 : 0);
    if (flags.jumps) {
      put_entry_header(own_channel, mask_command, out);
      put_byte(out, it_jump_to_order);
      put_byte(out, loop_position);
    } else if (flags.breaks) {
      put_entry_header(own_channel, mask_command, out);
      put_byte(out, it_break_to_row);
      put_byte(out, 0);
    }
    put_byte(out, row_end);
  }
}

}  // namespace kestro
