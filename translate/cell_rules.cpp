#include "translate/cell_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kestro {
namespace {

static_assert(chip::first_it_note == pt3_note_offset, "a player note and its grid note land on one IT note");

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

void copy_envelope(const chip::ChipEnvelope& from, bool on, SongEnvelope& to) {
  to.on = on;
  to.loops = from.loops;
  to.node_count = from.node_count;
  to.loop_begin = from.loop_begin;
  to.loop_end = from.loop_end;
  for (int k = 0; k < song_envelope_nodes; ++k) to.nodes[k] = SongEnvelopeNode{from.nodes[k].value, from.nodes[k].tick};
}

// The chip's waveforms, generated as the writer puts them; the noise
// generator and the renders of buzzers, tone with noise and noise notes run
// from their start for each sample.
void fill_chip_sample(const void* source, int sample, std::uint32_t first, std::uint32_t count, std::int8_t* out) {
  static chip::NoiseRegister noise;
  static chip::BuzzerRender buzzer;
  static chip::ToneNoiseRender tone_noise;
  static chip::NoiseNoteRender noise_note;
  const auto& sounds = *static_cast<const chip::ChipSounds*>(source);
  const chip::ChipSample& s = sounds.samples[sample];
  if (s.kind == chip::wave_buzzer) {
    if (first == 0) chip::start_buzzer(buzzer, s.buzzer, s.loop);
    chip::fill_buzzer(buzzer, count, out);
    return;
  }
  if (s.kind == chip::wave_tone_noise) {
    if (first == 0) chip::start_tone_noise(tone_noise, s.tone_noise);
    chip::fill_tone_noise(tone_noise, count, out);
    return;
  }
  if (s.kind == chip::wave_noise_note) {
    if (first == 0) chip::start_noise_note(noise_note, sounds.noise_notes[s.noise_note]);
    chip::fill_noise_note(noise_note, count, out);
    return;
  }
  if (first == 0) noise = chip::NoiseRegister{};
  chip::fill_wave(s.kind, first, count, out, noise);
}

// A rendered note's 16-bit values, its render run from its start.
void fill_chip_sample16(const void* source, int sample, std::uint32_t first, std::uint32_t count, std::int16_t* out) {
  static chip::RenderedPlay rendered;
  const auto& sounds = *static_cast<const chip::ChipSounds*>(source);
  const chip::ChipSample& s = sounds.samples[sample];
  if (first == 0) chip::start_rendered(rendered, sounds.rendered[s.rendered]);
  chip::fill_rendered(rendered, count, out);
}

}  // namespace

const EffectTranslation& translation_of(std::uint8_t effect) {
  static constexpr EffectTranslation none{0, false, 0, 0};
  return effect < std::size(effect_translations) ? effect_translations[effect] : none;
}

CellMarks marks_of(const chip::ChipSounds& sounds, int slot) {
  return CellMarks{sounds.cell_instrument[slot], sounds.cell_volume[slot], sounds.cell_cut[slot],
                   sounds.run_in_on_off[slot], sounds.cell_cut_tick[slot], sounds.cell_tremor[slot],
                   sounds.cell_slide_command[slot], sounds.cell_slide_parameter[slot], sounds.cell_sound_note[slot],
                   sounds.instruments, sounds.instrument_count};
}

ChipTiming timing_of(const CellMarks& marks, int row, int channel) {
  return ChipTiming{marks.cut_tick[row][channel], true, marks.tremor[row][channel], marks.slide_command[row][channel],
                    marks.slide_parameter[row][channel]};
}

// A volume is written on the levels of the instrument sounding, where the
// pattern has started a note on the channel.
const VolumeTable* levels_of(const CellMarks& marks, int instrument) {
  return instrument >= 1 && instrument <= marks.instrument_count ? &marks.instruments[instrument - 1].columns : nullptr;
}

CellColumns columns_of(const ChannelCell& cell, const CellMarks* marks, int row, int channel, ChannelSounds& last) {
  if (marks == nullptr) return CellColumns{cell.sample, cell.volume, nullptr};
  const auto levels = [&] { return levels_of(*marks, last.instrument); };
  const bool starts_note = cell.note != 0 && cell.note != note_release;
  if (!starts_note) return CellColumns{0, cell.volume, levels()};
  if (marks->instrument[row][channel] != 0) {
    last = ChannelSounds{marks->instrument[row][channel], marks->volume[row][channel]};
  } else if (last.instrument == 0) {
    last = ChannelSounds{1, sample_volume};
  }
  std::uint8_t volume = cell.volume;
  if (volume == 0 && last.volume != 0 && last.volume != sample_volume) volume = last.volume;
  return CellColumns{last.instrument, volume, levels()};
}

SongCell translate_cell(const ChannelCell& cell, const CellColumns& columns, const ChipTiming& timing, Carry& carry,
                        RowFlags& flags, std::uint8_t loop_position, const VolumeTable& volumes) {
  SongCell out = empty_cell;
  if (cell.note != 0) {
    out.note = cell.note == note_release ? song_note_cut : static_cast<std::uint8_t>(cell.note + pt3_note_offset);
    carry.active = false;  // a note ends the carried effect
  }
  out.instrument = columns.instrument;
  const VolumeTable& levels = columns.levels != nullptr ? *columns.levels : volumes;
  if (columns.volume != 0) out.volume = static_cast<std::uint8_t>(levels.entries[columns.volume & 0x0F]);

  const EffectTranslation& translation = translation_of(cell.effect_command);
  const std::uint8_t parameter = effect_parameter(cell);
  bool translated = false;
  if (translation.command != 0) {
    carry.active = false;  // a new effect ends the old one, translated or not
    translated = (!translation.needs_delay || cell.effect_delay != 0) && parameter >= translation.lowest_parameter;
    if (timing.cuts_off_for_good && cell.effect_command == vibrato && (parameter & 0x0F) == 0) translated = false;
  }
  // With chip sounds, the slide the chip's period path gives the row takes
  // the place of the cell's own slide or the one carried into it.
  const auto is_slide = [](std::uint8_t command) {
    return command == song_pitch_slide_down || command == song_pitch_slide_up || command == song_portamento;
  };
  // A free slot takes it where no jump or break needs it. The carry runs on
  // as without chip sounds.
  const bool slot_free = !carry.active && !flags.jumps && !flags.breaks && timing.cut_tick == 0;
  const bool slide_slot =
      translated ? is_slide(translation.command) : slot_free || (carry.active && is_slide(carry.command));
  if (timing.slide_command != 0 && slide_slot) {
    if (translated) carry = Carry{true, translation.command, 0};
    else carry.parameter = 0;
    // The slot stays the slide's, also where the row holds the pitch.
    if (timing.slide_command != chip::slide_still) {
      out.command = timing.slide_command;
      out.parameter = timing.slide_parameter;
    }
    return out;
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

void add_sound_change(const ChannelCell& cell, const CellMarks* marks, int row, int channel, ChannelSounds& last,
                      const VolumeTable& volumes, SongCell& out) {
  if (marks == nullptr || cell.note != 0 || marks->sound_note[row][channel] == 0) return;
  last = ChannelSounds{marks->instrument[row][channel], marks->volume[row][channel]};
  out.note = static_cast<std::uint8_t>(marks->sound_note[row][channel] + pt3_note_offset);
  out.instrument = last.instrument;
  // The volume on the new instrument's levels: the cell's own, else the
  // channel volume in force where it is below the sample's.
  const VolumeTable* levels = levels_of(*marks, last.instrument);
  const VolumeTable& table = levels != nullptr ? *levels : volumes;
  std::uint8_t volume = cell.volume;
  if (volume == 0 && last.volume != 0 && last.volume != sample_volume) volume = last.volume;
  if (volume != 0) out.volume = static_cast<std::uint8_t>(table.entries[volume & 0x0F]);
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
    to.length = from.length;
    to.loop_begin = from.loop_begin;
    to.sixteen_bit = from.sixteen_bit;
    to.c5_speed = from.c5_speed;
    to.volume = static_cast<std::uint8_t>(volumes.entries[sample_volume]);
  }
  song.sample_data = SampleData{fill_chip_sample, fill_chip_sample16, &sounds};
}

}  // namespace kestro
