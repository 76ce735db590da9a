#include "chip/chip_sounds.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <cstdio>

namespace kestro::chip {
namespace {

constexpr double cents_per_semitone = 100;
constexpr double cents_per_node_step = 50;  // pitch envelope values are half-semitones
constexpr int pitch_low = -32, pitch_high = 32;
constexpr int volume_high = 64;
constexpr int first_it_note = 12;           // player note 0 is IT note 12 (C-1)
constexpr int middle_it_note = 60;          // C-5, where C5Speed holds
constexpr int kind_frames = 32;             // the frames that decide what a sound mostly is
constexpr double tone_spacing = cents_per_semitone / tone_tunings;
constexpr double shape_spacing = cents_per_semitone / shape_tunings;
constexpr double lowest_heard_hz = 20;      // a slower envelope is a level that moves, not a sound
constexpr double frame_cycles = ay_clock / 50.02;  // AY clock cycles in a Spectrum 128 frame
constexpr double ramp_cycles_per_period = 256;     // a ramp is 16 steps of 16 · EP cycles
constexpr int lowest_heard_period = 6;      // a tone of period 5 is above 20 kHz
constexpr int unplayed_note_frames = 16;    // frames that tune a note the song does not play
// A further note range must bring the pitch curves this much closer (mean
// square, half-semitones, over notes and frames): about 5 cents.
constexpr double minimum_split_gain = 0.01;

// How much more a silent tick's error counts in the volume envelope's fit
// than that of the quietest tick that sounds (about 300 times): where 25
// nodes cannot follow a sample tick by tick, its silent ticks stay silent.
constexpr double silent_tick_weight = 20000;

// Envelope value for AY amplitude 0..15 at channel volume 15: 3 dB a step
// down from 64, as the AY's own levels fall; every audible step stays audible.
constexpr std::uint8_t amplitude_envelope[16] = {0, 1, 1, 1, 1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64};

double cents_of(double hz) { return 1200 * std::log2(hz); }

std::uint16_t playable(int period) {
  const int p = period & 0x0FFF;
  return static_cast<std::uint16_t>(p == 0 ? 1 : p);  // the chip plays period 0 as 1
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// ---- The walk ----------------------------------------------------------------

// How far apart two keys sound: another sample most, then the envelope,
// the ornament, the shape, and the envelope period by semitones (at most 9).
int distance(const InstrumentKey& a, const InstrumentKey& b) {
  int periods = 0;
  if (a.envelope_period != b.envelope_period) {
    const double ratio = std::fabs(std::log2((a.envelope_period + 1.0) / (b.envelope_period + 1.0)));
    periods = 1 + static_cast<int>(std::fmin(8, 12 * ratio));
  }
  return (a.sample != b.sample ? 100 : 0) + (a.envelope_on != b.envelope_on ? 20 : 0) +
         (a.ornament != b.ornament ? 10 : 0) + (a.shape != b.shape ? 1 : 0) + periods;
}

bool same_key(const InstrumentKey& a, const InstrumentKey& b) {
  return a.sample == b.sample && a.ornament == b.ornament && a.envelope_on == b.envelope_on && a.shape == b.shape &&
         a.envelope_period == b.envelope_period;
}

int key_index(ChipWork& work, const InstrumentKey& key) {
  for (int k = 0; k < work.key_count; ++k) {
    if (same_key(work.keys[k].key, key)) return k;
  }
  if (work.key_count < max_keys) {
    KeyUse& use = work.keys[work.key_count];
    use = KeyUse{};
    use.key = key;
    return work.key_count++;
  }
  int nearest = 0;  // no room: the nearest key there is
  for (int k = 1; k < work.key_count; ++k) {
    if (distance(work.keys[k].key, key) < distance(work.keys[nearest].key, key)) nearest = k;
  }
  return nearest;
}

bool envelope_alone(const ModuleImage& image, ChipWork& work, const InstrumentKey& key);
bool silenced_by_envelope(const ModuleImage& image, ChipWork& work, const ChannelState& ch, std::uint8_t shape,
                          std::uint16_t envelope_base);

struct Walk {
  const ModuleImage* image;
  const SongOrder* order;
  ChipWork* work;
  ChipSounds* sounds;
};

void end_note(ChipWork& work, int channel, int frame) {
  const int k = work.sounding_key[channel];
  if (k < 0) return;
  const int lasted = clamp(frame - work.sounding_since[channel], 0, lasting_ticks);
  ++work.keys[k].lasting[lasted];
  work.sounding_key[channel] = -1;
}

void on_note(const NoteStart& start, void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  ChipWork& work = *walk.work;
  end_note(work, start.channel, start.frame);
  if (start.release) return;

  InstrumentKey key{start.sample, start.ornament, start.envelope_on,
                    static_cast<std::uint8_t>(start.envelope_on ? start.envelope_shape : 0), 0};
  if (key.envelope_on && envelope_alone(*walk.image, work, key)) key.envelope_period = start.envelope_period;
  const int k = key_index(work, key);
  KeyUse& use = work.keys[k];
  ++use.notes;
  if (use.note_count[start.note] < 0xFFFF) ++use.note_count[start.note];
  // Majority vote for the envelope period that goes with the note.
  if (use.period_votes[start.note] == 0) {
    use.note_envelope_period[start.note] = start.envelope_period;
    use.period_votes[start.note] = 1;
  } else if (use.note_envelope_period[start.note] == start.envelope_period) {
    if (use.period_votes[start.note] < 0xFFFF) ++use.period_votes[start.note];
  } else {
    --use.period_votes[start.note];
  }
  work.sounding_key[start.channel] = k;
  work.sounding_since[start.channel] = start.frame;
  work.note_on_row[start.channel] = true;

  const int slot = it_pattern_of_position(*walk.order, start.position);
  if (slot < 0 || slot >= it_pattern_slots || start.grid_row < 0 || start.grid_row >= grid_rows) return;
  std::uint16_t& cell = work.cell_key[slot][start.grid_row][start.channel];
  if (cell != 0) return;  // the pattern's first position decides
  cell = static_cast<std::uint16_t>(k + 1);
  work.cell_note[slot][start.grid_row][start.channel] = start.note;
  walk.sounds->cell_volume[slot][start.grid_row][start.channel] = start.volume;
}

void on_position(const PlayerState& player, void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  const int slot = it_pattern_of_position(*walk.order, player.position);
  walk.work->slot = slot;
  walk.work->row = 0;
  walk.work->first_pass = slot >= 0 && slot < it_pattern_slots && !walk.work->slot_entered[slot];
  if (slot < 0 || slot >= it_pattern_slots || walk.work->slot_entered[slot]) return;
  walk.work->slot_entered[slot] = true;
  for (int c = 0; c < ay_channels; ++c) {
    const ChannelState& ch = player.channels[c];
    // The walk plays no frames, so the counter stays above 0 from the
    // command to the note that stops it.
    if (ch.on_off_counter == 0 || ch.off_time == 0) continue;  // an off time of 0 is a cut, not tremor
    walk.sounds->run_in_on_off[slot][c] = static_cast<std::uint8_t>((ch.on_time & 0x0F) << 4 | (ch.off_time & 0x0F));
  }
}

// On/off switching with an off time of 0: the chip sounds for the on time
// from the row that sets it, then is silent until the next note. The note
// is cut where the on time ends: a cut cell on a row's first tick, else a
// note cut at the tick inside the row.
void cut_after_on_time(Walk& walk, int row, bool in_grid, int c) {
  ChipWork& work = *walk.work;
  ChannelState& ch = work.player.channels[c];
  int& ticks = work.off_for_good_in[c];
  if (ch.on_off_read) {
    ch.on_off_read = false;
    ticks = ch.off_time == 0 && ch.on_off_counter > 0 ? ch.on_off_counter : -1;
  } else if (ch.on_off_counter == 0 || work.sounding_key[c] < 0) {
    ticks = -1;  // a note or a slide ended the switching
  }
  if (ticks < 0) return;
  const int tempo = work.player.tempo == 0 ? 256 : work.player.tempo;
  if (ticks >= tempo) {
    ticks -= tempo;
    return;
  }
  if (in_grid && ticks == 0) work.silenced[work.slot][row][c] = true;
  if (in_grid && ticks > 0 && ticks < 16) {
    std::uint8_t& cell = walk.sounds->cell_cut_tick[work.slot][row][c];
    if (cell == 0) cell = static_cast<std::uint8_t>(ticks);
  }
  end_note(work, c, work.player.frame + ticks);
  ticks = -1;
}

// At a row where PT3 starts its on/off switching afresh with the same times
// (a note with the command), the chip begins an "on" phase on the row's first
// tick. Where the IT's phase under way would not end there as an "off" phase,
// the row that began it gets a length that makes it so: an "off" phase ends
// on that tick, an "on" phase lasts on through the chip's on time. Only a
// phase that begins alone of its kind on its row, in a first position's
// grid, and whose following row (if any) can take the usual value back.
void realign_tremor(Walk& walk, int c, int on_time) {
  TremorTrack& t = walk.work->tremor[c];
  if (!t.on && t.remaining == 0) return;  // in step already
  const int length = t.length - t.remaining + (t.on ? on_time : 0);
  if (length < 1 || length > 15 || t.begin_slot < 0 || !t.begin_alone) return;
  if (t.next_row != -2 && t.next_slot < 0) return;
  std::uint8_t& cell = walk.sounds->cell_tremor[t.begin_slot][t.begin_row][c];
  if (cell != 0) return;
  cell = static_cast<std::uint8_t>(t.on ? length << 4 | (t.value & 0x0F) : (t.value & 0xF0) | length);
  if (t.next_row >= 0) {
    std::uint8_t& next = walk.sounds->cell_tremor[t.next_slot][t.next_row][c];
    if (next == 0) next = t.value;
  }
  t.length = length;
  t.remaining = t.on ? on_time : 0;
}

// Follows the IT's tremor counter through the row's ticks, as libopenmpt
// counts it, where the row carries tremor (PT3's switching runs, with an
// off time: on/off without one is a cut, not tremor).
void track_tremor(Walk& walk, int row, bool in_grid, int c, bool note_on_row) {
  ChipWork& work = *walk.work;
  const ChannelState& ch = work.player.channels[c];
  TremorTrack& t = work.tremor[c];
  const bool carries = (ch.on_off_counter > 0 || ch.on_off_read) && (ch.on_time & 0x0F) != 0 && (ch.off_time & 0x0F) != 0;
  if (!carries) return;  // rows without the command freeze the counter
  const std::uint8_t value = static_cast<std::uint8_t>((ch.on_time & 0x0F) << 4 | (ch.off_time & 0x0F));
  if (ch.on_off_read && note_on_row && t.started && value == t.value) realign_tremor(walk, c, ch.on_time & 0x0F);
  t.value = value;
  const bool usable = in_grid && work.first_pass;
  if (t.started && t.next_row == -2) {
    t.next_slot = usable ? work.slot : -1;
    t.next_row = row;
  }
  // A pattern played again plays the lengths its first position was given.
  const std::uint8_t played = in_grid && walk.sounds->cell_tremor[work.slot][row][c] != 0
                                  ? walk.sounds->cell_tremor[work.slot][row][c]
                                  : value;
  const int tempo = work.player.tempo == 0 ? 256 : work.player.tempo;
  int begun[2] = {0, 0};  // phases begun on this row: off, on
  for (int tick = 0; tick < tempo; ++tick) {
    if (!t.started || t.remaining == 0) {
      t.on = !t.started || !t.on;
      t.started = true;
      t.length = t.remaining = t.on ? played >> 4 : played & 0x0F;
      t.begin_slot = usable ? work.slot : -1;
      t.begin_row = row;
      t.begin_alone = ++begun[t.on ? 1 : 0] == 1;
      t.next_row = -2;
    }
    --t.remaining;
  }
}

void on_row(const PlayerState& player, void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  ChipWork& work = *walk.work;
  const int row = work.row++;
  const bool envelope_changed =
      player.envelope_shape != work.last_shape || player.envelope_base != work.last_envelope_base;
  work.last_shape = player.envelope_shape;
  work.last_envelope_base = player.envelope_base;
  bool note_on_row[ay_channels];
  for (int c = 0; c < ay_channels; ++c) {
    note_on_row[c] = work.note_on_row[c];
    work.note_on_row[c] = false;
  }
  const bool in_grid = work.slot >= 0 && work.slot < it_pattern_slots && row < grid_rows;
  for (int c = 0; c < ay_channels; ++c) track_tremor(walk, row, in_grid, c, note_on_row[c]);
  for (int c = 0; c < ay_channels; ++c) cut_after_on_time(walk, row, in_grid, c);
  for (int c = 0; c < ay_channels; ++c) {
    const ChannelState& ch = player.channels[c];
    if (note_on_row[c] || !ch.sounding || work.sounding_key[c] < 0) continue;
    const bool silenced = envelope_changed && ch.envelope_on &&
                          silenced_by_envelope(*walk.image, work, ch, player.envelope_shape, player.envelope_base);
    if (silenced) end_note(work, c, player.frame);
    if (in_grid) (silenced ? work.silenced : work.sounds_on)[work.slot][row][c] = true;
  }
}

// ---- One sound, frame by frame -------------------------------------------------

bool audible(const Unrolled& u, int n, bool& envelope_mode) {
  const VoiceFrame& f = u.frames[n];
  envelope_mode = u.envelope_on && f.envelope_mode;
  if (!envelope_mode && f.amplitude == 0) return false;
  return f.tone_on || f.noise_on || envelope_mode;
}

bool tone_frame(const Unrolled& u, int n) {
  bool envelope_mode = false;
  return audible(u, n, envelope_mode) && u.frames[n].tone_on;
}
bool noise_frame(const Unrolled& u, int n) {
  bool envelope_mode = false;
  return audible(u, n, envelope_mode) && !u.frames[n].tone_on && u.frames[n].noise_on;
}
bool envelope_frame(const Unrolled& u, int n) {
  bool envelope_mode = false;
  return audible(u, n, envelope_mode) && envelope_mode && !u.frames[n].tone_on && !u.frames[n].noise_on;
}

bool shape_repeats(std::uint8_t shape) { return shape == 8 || shape == 10 || shape == 12 || shape == 14; }

// Shapes that keep sounding: the repeating ones, and those that hold at 15.
bool shape_sustains(std::uint8_t shape) {
  return shape == 8 || shape == 10 || shape == 12 || shape == 14 || shape == 11 || shape == 13;
}

WaveKind shape_wave(std::uint8_t shape) {
  if (shape == 10 || shape == 14) return wave_triangle;
  if ((shape >= 4 && shape <= 7) || shape == 12 || shape == 13 || shape == 15) return wave_saw_up;
  return wave_saw_down;
}

double envelope_divider(std::uint8_t shape) { return shape == 10 || shape == 14 ? 512 : 256; }

// The first frame whose state an earlier frame had: the loop, as
// (first tick, period). Fields compared as `which` asks.
enum LoopOf { loop_of_volume, loop_of_tone, loop_of_noise, loop_of_envelope };
bool find_loop(const Unrolled& u, LoopOf which, int& begin, int& period) {
  auto same = [&](const VoiceSnapshot& a, const VoiceSnapshot& b) {
    if (a.sample_position != b.sample_position) return false;
    switch (which) {
      case loop_of_volume: return a.amplitude_slide == b.amplitude_slide;
      case loop_of_tone: return a.ornament_position == b.ornament_position && a.tone_accumulator == b.tone_accumulator;
      case loop_of_noise: return a.noise_accumulator == b.noise_accumulator;
      default: return a.envelope_accumulator == b.envelope_accumulator;
    }
  };
  for (int later = 1; later < curve_ticks; ++later) {
    for (int earlier = 0; earlier < later; ++earlier) {
      if (same(u.states[earlier], u.states[later])) {
        begin = earlier;
        period = later - earlier;
        return true;
      }
    }
  }
  return false;
}

// The curve's length and loop, with the weight of the frames past its end
// folded onto the ticks they play. With `value_of_frame`, the loop starts
// only where those values repeat too: a level the voice's state does not
// hold (the envelope's first ramp) plays once before it.
void shape_curve(Curve& curve, const Unrolled& u, LoopOf which, const double* weight_of_frame,
                 const double* value_of_frame = nullptr) {
  int begin = 0, period = 0;
  curve.loops = find_loop(u, which, begin, period);
  if (curve.loops && value_of_frame != nullptr) {
    for (int n = begin; n + period < curve_ticks; ++n) {
      if (value_of_frame[n] != value_of_frame[n + period]) begin = n + 1;
    }
    curve.loops = begin + period <= curve_ticks;
  }
  curve.length = curve.loops ? begin + period : curve_ticks;
  curve.loop_tick = curve.loops ? begin : 0;
  for (int n = 0; n < curve.length; ++n) curve.weight[n] = weight_of_frame[n];
  if (curve.loops) {
    for (int n = curve.length; n < curve_ticks; ++n) curve.weight[begin + (n - begin) % period] += weight_of_frame[n];
  }
}

void unroll(const ModuleImage& image, const KeyUse& use, Unrolled& u) {
  NoteVoice voice = start_voice(sample_ref(image, use.key.sample), ornament_ref(image, use.key.ornament));
  u.envelope_on = use.key.envelope_on;
  u.shape = use.key.shape;
  for (int n = 0; n < curve_ticks; ++n) {
    u.states[n] = VoiceSnapshot{voice.sample_position, voice.ornament_position, voice.tone_accumulator,
                                voice.amplitude_slide, voice.noise_accumulator, voice.envelope_accumulator};
    u.frames[n] = step_voice(image, voice);
  }
  double total = 0;
  for (std::uint32_t count : use.lasting) total += count;
  double alive = total;
  for (int n = 0; n < curve_ticks; ++n) {
    alive -= use.lasting[n];  // notes that lasted n frames do not sound at frame n
    u.alive[n] = total > 0 ? alive : 1;
  }
}

SoundKind kind_of(const Unrolled& u) {
  double tone = 0, noise = 0, envelope = 0;
  for (int n = 0; n < kind_frames; ++n) {
    if (tone_frame(u, n)) tone += u.alive[n];
    if (noise_frame(u, n)) noise += u.alive[n];
    if (envelope_frame(u, n)) envelope += u.alive[n];
  }
  if (tone >= noise && tone >= envelope) return kind_tone;
  return envelope >= noise ? kind_envelope : kind_noise;
}

// What a sound is made of, its notes weighed alike, learnt once for each
// sample, ornament and shape: whether it is mostly the envelope alone, and
// whether its heard frames mostly take the envelope's level (the others a
// fixed one).
struct SoundTraits {
  bool alone;
  bool gated;
};

SoundTraits sound_traits(const ModuleImage& image, ChipWork& work, const InstrumentKey& key) {
  for (int i = 0; i < work.alone_count; ++i) {
    if (same_key(work.alone_keys[i], key)) return SoundTraits{work.alone[i], work.gated[i]};
  }
  KeyUse& use = work.range_use;
  use = KeyUse{};
  use.key = key;
  unroll(image, use, work.sound.u);
  int heard = 0, enveloped = 0;
  for (int n = 0; n < kind_frames; ++n) {
    bool envelope_mode = false;
    if (!audible(work.sound.u, n, envelope_mode)) continue;
    ++heard;
    enveloped += envelope_mode;
  }
  const SoundTraits traits{kind_of(work.sound.u) == kind_envelope, 2 * enveloped > heard};
  if (work.alone_count < max_keys) {
    work.alone_keys[work.alone_count] = key;
    work.alone[work.alone_count] = traits.alone;
    work.gated[work.alone_count++] = traits.gated;
  }
  return traits;
}

bool envelope_alone(const ModuleImage& image, ChipWork& work, const InstrumentKey& key) {
  return sound_traits(image, work, key).alone;
}

// Whether the channel's sound falls silent under an envelope written during
// its note: alone, the envelope is heard only as a repeating shape of 20 Hz
// and more; gating tone or noise, a one-shot shape that ends at 0 within
// the row's first frame leaves nothing.
bool silenced_by_envelope(const ModuleImage& image, ChipWork& work, const ChannelState& ch, std::uint8_t shape,
                          std::uint16_t envelope_base) {
  const InstrumentKey key{ch.sample, ch.ornament, true, shape, 0};
  const SoundTraits traits = sound_traits(image, work, key);
  const double period = envelope_base == 0 ? 1 : envelope_base;
  if (traits.alone) return !shape_repeats(shape) || ay_clock / (envelope_divider(shape) * period) < lowest_heard_hz;
  return traits.gated && !shape_sustains(shape) && ramp_cycles_per_period * period < frame_cycles / 2;
}

// The envelope period the key's notes mostly go with: that of its most
// played note.
double common_envelope_period(const KeyUse& use) {
  int common_note = 0;
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] > use.note_count[common_note]) common_note = note;
  }
  return use.note_envelope_period[common_note] == 0 ? 1 : use.note_envelope_period[common_note];
}

ChipEnvelope volume_envelope(const Unrolled& u, double envelope_period) {
  // A one-shot shape, written with the note, is heard while its one ramp
  // runs at a frame's middle; then it has ended at 0.
  const double ramp_frames = ramp_cycles_per_period * envelope_period / frame_cycles - 0.5;
  double value[curve_ticks];
  for (int n = 0; n < curve_ticks; ++n) {
    bool envelope_mode = false;
    value[n] = 0;
    if (audible(u, n, envelope_mode)) {
      const VoiceFrame& f = u.frames[n];
      if (!envelope_mode) value[n] = amplitude_envelope[f.amplitude];
      // With tone or noise, the envelope's level gates them: heard while it
      // moves or holds high. Alone, only a repeating shape is a sound.
      else if (f.tone_on || f.noise_on) value[n] = shape_sustains(u.shape) || n < ramp_frames ? volume_high : 0;
      else value[n] = shape_repeats(u.shape) ? volume_high : 0;
    }
  }
  Curve curve{};
  shape_curve(curve, u, loop_of_volume, u.alive, value);
  for (int n = 0; n < curve.length; ++n) curve.target[n] = value[n];
  // The fit weighs a tick's error against its level, as the ear and the
  // AY's logarithmic steps do, and a tick the chip leaves silent most.
  for (int n = 0; n < curve.length; ++n)
    curve.weight[n] *= value[n] == 0 ? silent_tick_weight : volume_high / (value[n] * value[n]);
  return fit_envelope(curve, 0, volume_high);
}

// ---- Tuning ------------------------------------------------------------------

struct Tunings {
  double tone_base;  // cents (of 1 Hz) of the middle tone sample at C-5
  int first_tone, noise, first_shape[envelope_shapes], silence;
  double tone_offset[tone_tunings], shape_offset[shape_tunings];
};

// Where the module's table puts its notes against equal temperament, on
// average: the tone samples are spread around it.
double table_base(const TuningChoice& tuning) {
  double sum = 0;
  int count = 0;
  for (int note = 24; note < 84; ++note) {
    const double hz = ay_clock / (16.0 * note_period(tuning, note));
    sum += cents_of(hz) - cents_per_semitone * (note + first_it_note - middle_it_note);
    ++count;
  }
  return sum / count;
}

void add_sample(ChipSounds& sounds, WaveKind kind, double hz, const char* name) {
  ChipSample& s = sounds.samples[sounds.sample_count++];
  s.kind = kind;
  s.c5_speed = static_cast<std::uint32_t>(std::lround(wave_rate(kind, hz)));
  std::snprintf(s.name, sizeof s.name, "%s", name);
}

Tunings make_samples(const TuningChoice& tuning, ChipSounds& sounds) {
  Tunings t{};
  t.tone_base = table_base(tuning);
  sounds.sample_count = 0;
  char name[name_room];
  t.first_tone = 1;
  for (int j = 0; j < tone_tunings; ++j) {
    t.tone_offset[j] = (j - (tone_tunings - 1) / 2.0) * tone_spacing;
    std::snprintf(name, sizeof name, "AY tone %+.1f cents", t.tone_offset[j]);
    add_sample(sounds, wave_tone, std::exp2((t.tone_base + t.tone_offset[j]) / 1200), name);
  }
  t.noise = sounds.sample_count + 1;
  add_sample(sounds, wave_noise, ay_clock / 16, "AY noise, 17-bit");
  const WaveKind shapes[envelope_shapes] = {wave_saw_down, wave_saw_up, wave_triangle};
  const char* shape_names[envelope_shapes] = {"AY env saw down", "AY env saw up", "AY env triangle"};
  for (int s = 0; s < envelope_shapes; ++s) {
    t.first_shape[s] = sounds.sample_count + 1;
    for (int j = 0; j < shape_tunings; ++j) {
      t.shape_offset[j] = (j - (shape_tunings - 1) / 2.0) * shape_spacing;
      std::snprintf(name, sizeof name, "%s %+.1f", shape_names[s], t.shape_offset[j]);
      add_sample(sounds, shapes[s], std::exp2((t.tone_base + t.shape_offset[j]) / 1200), name);
    }
  }
  t.silence = sounds.sample_count + 1;
  add_sample(sounds, wave_silence, 8363.0 / silence_length, "AY level without a sound");
  return t;
}

// The played note and sample of a bank spread over a semitone that sound at
// `cents` (of 1 Hz).
void tune(double cents, double base, const double* offsets, int tunings, int first_sample, std::uint8_t& played,
          std::uint8_t& sample) {
  const double from_base = cents - base;
  const double nearest = std::round(from_base / cents_per_semitone);
  double best = 1e9;
  for (double semitones = nearest - 1; semitones <= nearest + 1; ++semitones) {
    const int note = middle_it_note + static_cast<int>(semitones);
    if (note < 0 || note >= it_notes) continue;
    for (int j = 0; j < tunings; ++j) {
      const double off = std::fabs(from_base - semitones * cents_per_semitone - offsets[j]);
      if (off < best) {
        best = off;
        played = static_cast<std::uint8_t>(note);
        sample = static_cast<std::uint8_t>(first_sample + j);
      }
    }
  }
  if (best >= 1e9) {  // beyond IT's notes: the nearest end
    played = static_cast<std::uint8_t>(clamp(middle_it_note + static_cast<int>(nearest), 0, it_notes - 1));
    sample = static_cast<std::uint8_t>(first_sample);
  }
}

// ---- One sound, all its notes -------------------------------------------------

void analyse_sound(const ModuleImage& image, const KeyUse& use, Sound& sound) {
  unroll(image, use, sound.u);
  sound.kind = kind_of(sound.u);
  for (int n = 0; n < curve_ticks; ++n) {
    const bool counts = sound.kind == kind_tone    ? tone_frame(sound.u, n)
                        : sound.kind == kind_noise ? noise_frame(sound.u, n)
                                                   : envelope_frame(sound.u, n);
    sound.frame_weight[n] = counts ? sound.u.alive[n] : 0;
  }
  sound.curve = Curve{};
  shape_curve(sound.curve, sound.u,
              sound.kind == kind_tone    ? loop_of_tone
              : sound.kind == kind_noise ? loop_of_noise
                                         : loop_of_envelope,
              sound.frame_weight);
}

int played_note(int note, std::int8_t ornament) {
  const auto sum = static_cast<std::uint8_t>(note + ornament);
  return sum >= 128 ? 0 : clamp(sum, 0, player_notes - 1);
}

// The tone's pitch at each tick of the curve for one note, in half-semitones
// above the note's own period.
void note_pitch_curve(const TuningChoice& tuning, const Sound& sound, int note, double* out) {
  for (int n = 0; n < sound.curve.length; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    const double period = playable(note_period(tuning, played_note(note, f.ornament)) + f.tone_offset);
    out[n] = 1200 * std::log2(note_period(tuning, note) / period) / cents_per_node_step;
  }
}

// ---- Notes far apart ---------------------------------------------------------

// Tone offsets are in period units, so their size in cents depends on the
// note: where a sound's notes lie far apart, one pitch envelope cannot serve
// them all. The notes are grouped into ranges, neighbours first, by how alike
// their pitch curves are (least squares, each curve taken about its own
// mean, which the note's tuning carries).
struct Group {
  int low, high;  // player notes
  double count;   // notes started
  double sum[curve_ticks];  // Σ count · curve
  double squares;           // Σ count · Σ weight · curve²
};

double group_error(const Group& g, const Curve& curve) {
  if (g.count <= 0) return 0;
  double e = g.squares;
  for (int n = 0; n < curve.length; ++n) e -= curve.weight[n] * g.sum[n] * g.sum[n] / g.count;
  return e < 0 ? 0 : e;
}

Group merged(const Group& a, const Group& b, const Curve& curve) {
  Group m{a.low, b.high, a.count + b.count, {}, a.squares + b.squares};
  for (int n = 0; n < curve.length; ++n) m.sum[n] = a.sum[n] + b.sum[n];
  return m;
}

void split_key(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, KeySplit& split) {
  split = KeySplit{};
  const Curve& curve = sound.curve;
  Group groups[player_notes];
  int count = 0;
  double weight_total = 0;
  for (int n = 0; n < curve.length; ++n) weight_total += curve.weight[n];
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] == 0) continue;
    Group& g = groups[count++];
    g = Group{note, note, static_cast<double>(use.note_count[note]), {}, 0};
    if (sound.kind != kind_tone || weight_total <= 0) continue;  // only the tone's pitch hangs on the note
    double c[curve_ticks];
    note_pitch_curve(tuning, sound, note, c);
    double mean = 0;
    for (int n = 0; n < curve.length; ++n) mean += curve.weight[n] * c[n];
    mean /= weight_total;
    for (int n = 0; n < curve.length; ++n) {
      const double d = c[n] - mean;
      g.sum[n] = g.count * d;
      g.squares += g.count * curve.weight[n] * d * d;
    }
  }
  if (count == 0) {
    groups[count++] = Group{0, player_notes - 1, 0, {}, 0};
  }
  // Merge the closest neighbours until max_splits groups remain, noting the
  // error and the ranges at each count.
  auto note_partition = [&](int k) {
    split.error[k] = 0;
    for (int g = 0; g < k; ++g) split.error[k] += group_error(groups[g], curve);
    for (int g = 0; g < k - 1; ++g) split.first_note[k][g] = static_cast<std::uint8_t>(groups[g + 1].low);
  };
  while (count > 1) {
    if (count <= max_splits) note_partition(count);
    int best = 0;
    double best_rise = 1e300;
    for (int g = 0; g + 1 < count; ++g) {
      const Group m = merged(groups[g], groups[g + 1], curve);
      const double rise = group_error(m, curve) - group_error(groups[g], curve) - group_error(groups[g + 1], curve);
      if (rise < best_rise) {
        best_rise = rise;
        best = g;
      }
    }
    groups[best] = merged(groups[best], groups[best + 1], curve);
    for (int g = best + 1; g + 1 < count; ++g) groups[g] = groups[g + 1];
    --count;
  }
  note_partition(1);
  int distinct = 0;
  for (std::uint16_t n : use.note_count) distinct += n != 0;
  split.most_groups = clamp(distinct, 1, max_splits);
  split.scale = 0;
  for (std::uint16_t n : use.note_count) split.scale += n;
  split.scale *= weight_total;
}

// ---- One instrument ------------------------------------------------------------

// The weighted centre of the curve's range goes to 0.
void centre_pitch(Curve& curve, double& shift) {
  double low = 1e9, high = -1e9;
  for (int n = 0; n < curve.length; ++n) {
    if (curve.weight[n] <= 0) continue;
    low = std::fmin(low, curve.target[n]);
    high = std::fmax(high, curve.target[n]);
  }
  shift = 0;
  if (low > high) return;
  if (high <= pitch_high && low >= pitch_low) return;
  shift = 2 * std::round((low + high) / 4);  // whole semitones
  for (int n = 0; n < curve.length; ++n) curve.target[n] -= shift;
}

// IT note names for a player note: C-1 is player note 0.
void note_name(int note, char (&text)[4]) {
  static constexpr char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
  text[0] = names[2 * (note % 12)];
  text[1] = names[2 * (note % 12) + 1];
  text[2] = static_cast<char>('0' + (note / 12 + 1) % 10);
  text[3] = 0;
}

void name_instrument(ChipInstrument& instrument, const InstrumentKey& key, int low, int high, bool whole_range) {
  const unsigned s = key.sample & 0x7Fu, o = key.ornament & 0x0Fu;
  if (!whole_range) {
    char from[4], to[4];
    note_name(low, from);
    note_name(high, to);
    std::snprintf(instrument.name, sizeof instrument.name, "S%u O%u%s %s..%s", s, o, key.envelope_on ? " Env" : "", from,
                  to);
  } else if (key.envelope_on) {
    std::snprintf(instrument.name, sizeof instrument.name, "Sample %u + Orn %u + Env", s, o);
  } else if (key.ornament != 0) {
    std::snprintf(instrument.name, sizeof instrument.name, "Sample %u + Ornament %u", s, o);
  } else {
    std::snprintf(instrument.name, sizeof instrument.name, "Sample %u", s);
  }
}

// The instrument for the notes of `use` (those of one range): envelopes and
// the tuning of every note.
void derive_instrument(const TuningChoice& tuning, const Tunings& tunings, const Sound& sound, const KeyUse& use,
                       ChipInstrument& instrument) {
  const Unrolled& u = sound.u;
  const SoundKind kind = sound.kind;
  Curve curve = sound.curve;

  // The envelope period the notes mostly go with, and the most played note.
  int common_note = 0;
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] > use.note_count[common_note]) common_note = note;
  }
  const double common_period = common_envelope_period(use);

  // Target, in half-semitones from the sound's own start pitch: the ornament
  // and tone offsets averaged over the notes played, or the noise and
  // envelope offsets.
  for (int n = 0; n < curve.length; ++n) curve.target[n] = 0;
  if (kind == kind_tone) {
    double note_total = 0;
    double c[curve_ticks];
    for (int note = 0; note < player_notes; ++note) {
      if (use.note_count[note] == 0) continue;
      note_total += use.note_count[note];
      note_pitch_curve(tuning, sound, note, c);
      for (int n = 0; n < curve.length; ++n) curve.target[n] += use.note_count[note] * c[n];
    }
    if (note_total > 0) {
      for (int n = 0; n < curve.length; ++n) curve.target[n] /= note_total;
    }
  } else {
    for (int n = 0; n < curve.length; ++n) {
      const VoiceFrame& f = u.frames[n];
      double cents = 0;
      if (kind == kind_noise) {
        const int period = f.noise_offset & 0x1F;
        cents = -1200 * std::log2(period == 0 ? 1 : period);
      } else {
        const double period = common_period + f.envelope_offset;
        cents = 1200 * std::log2(common_period / (period < 1 ? 1 : period));
      }
      curve.target[n] = cents / cents_per_node_step;
    }
  }
  double shift = 0;
  centre_pitch(curve, shift);
  instrument.pitch = fit_envelope(curve, pitch_low, pitch_high);
  instrument.pitch_on = false;
  for (int k = 0; k < instrument.pitch.node_count; ++k) instrument.pitch_on |= instrument.pitch.nodes[k].value != 0;

  // What each note sounds at on average once the envelope's steps are taken
  // out: its sample and played note.
  double fitted[curve_ticks];
  for (int n = 0; n < curve_ticks; ++n) fitted[n] = cents_per_node_step * envelope_value(instrument.pitch, n);

  std::uint8_t played[player_notes], sample[player_notes];
  for (int note = 0; note < player_notes; ++note) {
    double sum = 0, weight = 0;
    double envelope_hz = 0, unheard_tone = 0;
    // Notes the song does not play here are tuned for the musician, on the
    // note's first frames.
    const int frames = use.note_count[note] != 0 ? curve_ticks : unplayed_note_frames;
    for (int n = 0; n < frames; ++n) {
      const double w = sound.frame_weight[n];
      if (w <= 0) continue;
      const VoiceFrame& f = u.frames[n];
      double hz = 0;
      if (kind == kind_tone) {
        const int period = playable(note_period(tuning, played_note(note, f.ornament)) + f.tone_offset);
        hz = ay_clock / (16.0 * period);
        if (period < lowest_heard_period) unheard_tone += w;
      } else if (kind == kind_noise) {
        const int period = f.noise_offset & 0x1F;
        hz = ay_clock / (16.0 * (period == 0 ? 1 : period));
      } else {
        double base = use.key.envelope_period != 0 ? use.key.envelope_period
                      : use.period_votes[note] != 0
                          ? use.note_envelope_period[note]
                          : common_period * note_period(tuning, note) / note_period(tuning, common_note);
        if (base < 1) base = 1;
        const double period = base + f.envelope_offset;
        hz = ay_clock / (envelope_divider(u.shape) * (period < 1 ? 1 : period));
        envelope_hz += w * hz;
      }
      sum += w * (cents_of(hz) - fitted[n]);
      weight += w;
    }
    if (weight <= 0) {  // never audible: tune the note as a plain tone
      const double hz = ay_clock / (16.0 * note_period(tuning, note));
      sum = cents_of(hz);
      weight = 1;
    }
    const double cents = sum / weight;
    // A tone above hearing (period 0 to 5) leaves what the envelope does to
    // it: its own shape where it repeats fast enough to be heard, else a
    // level that does not sound.
    const double note_period_of_envelope = use.period_votes[note] != 0 ? use.note_envelope_period[note] : common_period;
    const double shape_hz = ay_clock / (envelope_divider(u.shape) * (note_period_of_envelope < 1 ? 1 : note_period_of_envelope));
    if (kind == kind_tone && unheard_tone > weight / 2) {
      if (u.envelope_on && shape_repeats(u.shape) && shape_hz >= lowest_heard_hz) {
        const WaveKind wave = shape_wave(u.shape);
        const int first = tunings.first_shape[wave == wave_saw_down ? 0 : wave == wave_saw_up ? 1 : 2];
        tune(cents_of(shape_hz), tunings.tone_base, tunings.shape_offset, shape_tunings, first,
             played[note], sample[note]);
      } else {
        played[note] = middle_it_note;
        sample[note] = static_cast<std::uint8_t>(tunings.silence);
      }
    } else if (kind == kind_tone) {
      tune(cents, tunings.tone_base, tunings.tone_offset, tone_tunings, tunings.first_tone,
           played[note], sample[note]);
    } else if (kind == kind_noise) {
      const double base = cents_of(ay_clock / 16);
      played[note] = static_cast<std::uint8_t>(
          clamp(middle_it_note + static_cast<int>(std::lround((cents - base) / cents_per_semitone)), 0, it_notes - 1));
      sample[note] = static_cast<std::uint8_t>(tunings.noise);
    } else if (!shape_repeats(u.shape) || envelope_hz / weight < lowest_heard_hz) {
      // A one-shot shape, or one too slow to hear, without tone or noise:
      // the chip gives a level that does not sound.
      played[note] = middle_it_note;
      sample[note] = static_cast<std::uint8_t>(tunings.silence);
    } else {
      const WaveKind wave = shape_wave(u.shape);
      const int first = tunings.first_shape[wave == wave_saw_down ? 0 : wave == wave_saw_up ? 1 : 2];
      tune(cents, tunings.tone_base, tunings.shape_offset, shape_tunings, first, played[note],
           sample[note]);
    }
  }
  // IT notes beyond the PT3 range play the nearest PT3 note moved by octaves.
  for (int k = 0; k < it_notes; ++k) {
    const int note = clamp(k - first_it_note, 0, player_notes - 1);
    const int moved = kind == kind_tone ? k - first_it_note - note : 0;
    instrument.played_note[k] = static_cast<std::uint8_t>(clamp(played[note] + moved, 0, it_notes - 1));
    instrument.sample[k] = sample[note];
  }
}

// Zeroes a fixed-size table of plain values (counts, flags, cell bytes) in place:
// the run's records are static and too large to rebuild on the stack.
template <typename Table>
void clear_table(Table& table) {
  static_assert(std::is_trivially_copyable_v<Table>);
  std::memset(&table, 0, sizeof table);
}

}  // namespace

int it_pattern_of_position(const SongOrder& order, int position) {
  const int last = order.position_count - 1;
  if (position == last && order.last_pattern_reused != 0) return order.highest_pattern + 1;
  return order.order_list[position];
}

void build_chip_sounds(const ModuleImage& image, const SongOrder& order, ChipWork& work, ChipSounds& sounds) {
  work.key_count = 0;
  clear_table(work.cell_key);
  clear_table(sounds.cell_volume);
  clear_table(sounds.run_in_on_off);
  clear_table(work.slot_entered);
  clear_table(work.silenced);
  clear_table(work.sounds_on);
  clear_table(work.note_on_row);
  for (int& ticks : work.off_for_good_in) ticks = -1;
  clear_table(sounds.cell_cut_tick);
  clear_table(sounds.cell_tremor);
  for (TremorTrack& t : work.tremor) t = TremorTrack{};
  work.first_pass = false;
  work.last_shape = 0;
  work.last_envelope_base = 0;
  for (int c = 0; c < ay_channels; ++c) work.sounding_key[c] = -1;

  work.alone_count = 0;
  Walk walk{&image, &order, &work, &sounds};
  work.player.on_note = on_note;
  work.player.on_position = on_position;
  work.player.on_row = on_row;
  work.player.context = &walk;
  walk_song_rows(image, order, work.player);
  for (int c = 0; c < ay_channels; ++c) end_note(work, c, work.player.frame);
  work.player.on_note = nullptr;
  work.player.on_position = nullptr;
  work.player.on_row = nullptr;
  for (int slot = 0; slot < it_pattern_slots; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < ay_channels; ++c)
        sounds.cell_cut[slot][row][c] = work.silenced[slot][row][c] && !work.sounds_on[slot][row][c];
    }
  }
  work.player.context = nullptr;

  // The most used keys get instruments of their own, in order of first use;
  // the others share the nearest of those.
  bool kept[max_keys] = {};
  const int kept_count = work.key_count < max_instruments ? work.key_count : max_instruments;
  for (int i = 0; i < kept_count; ++i) {
    int best = -1;
    for (int k = 0; k < work.key_count; ++k) {
      if (!kept[k] && (best < 0 || work.keys[k].notes > work.keys[best].notes)) best = k;
    }
    kept[best] = true;
  }
  int share_of[max_keys];
  for (int k = 0; k < work.key_count; ++k) {
    share_of[k] = k;
    if (kept[k]) continue;
    int nearest = -1;
    for (int m = 0; m < work.key_count; ++m) {
      if (kept[m] && (nearest < 0 || distance(work.keys[m].key, work.keys[k].key) <
                                         distance(work.keys[nearest].key, work.keys[k].key)))
        nearest = m;
    }
    share_of[k] = nearest;
    KeyUse& into = work.keys[nearest];
    for (int note = 0; note < player_notes; ++note) {
      into.note_count[note] = static_cast<std::uint16_t>(
          std::fmin(0xFFFF, static_cast<double>(into.note_count[note]) + work.keys[k].note_count[note]));
    }
  }

  // Instruments to spare go to the keys whose notes lie farthest apart: one
  // more note range at a time, where it brings the pitch curves closest.
  const TuningChoice tuning = tuning_of(image);
  for (int k = 0; k < work.key_count; ++k) {
    work.key_groups[k] = 1;
    if (!kept[k]) continue;
    analyse_sound(image, work.keys[k], work.sound);
    split_key(tuning, work.sound, work.keys[k], work.splits[k]);
  }
  for (int spare = max_instruments - kept_count; spare > 0; --spare) {
    int best = -1;
    double best_gain = minimum_split_gain;
    for (int k = 0; k < work.key_count; ++k) {
      const KeySplit& split = work.splits[k];
      const int g = work.key_groups[k];
      if (!kept[k] || g >= split.most_groups || split.scale <= 0) continue;
      const double gain = (split.error[g] - split.error[g + 1]) / split.scale;
      if (gain > best_gain) {
        best_gain = gain;
        best = k;
      }
    }
    if (best < 0) break;
    ++work.key_groups[best];
  }

  const Tunings tunings = make_samples(tuning, sounds);
  int number = 0;
  for (int k = 0; k < work.key_count; ++k) {
    if (!kept[k]) continue;
    work.key_instrument[k] = number;
    analyse_sound(image, work.keys[k], work.sound);
    const int groups = work.key_groups[k];
    const KeySplit& split = work.splits[k];
    // The same for every range.
    const ChipEnvelope volume = volume_envelope(work.sound.u, common_envelope_period(work.keys[k]));
    for (int g = 0; g < groups; ++g) {
      const int low = g == 0 ? 0 : split.first_note[groups][g - 1];
      const int high = g + 1 == groups ? player_notes - 1 : split.first_note[groups][g] - 1;
      KeyUse& range = work.range_use;
      range = work.keys[k];
      for (int note = 0; note < player_notes; ++note) {
        if (note < low || note > high) range.note_count[note] = 0;
        else work.note_instrument[k][note] = static_cast<std::uint8_t>(number);
      }
      ChipInstrument& instrument = sounds.instruments[number++];
      name_instrument(instrument, range.key, low, high, groups == 1);
      instrument.volume = volume;
      derive_instrument(tuning, tunings, work.sound, range, instrument);
    }
  }
  sounds.instrument_count = number;
  for (int k = 0; k < work.key_count; ++k) {
    if (kept[k]) continue;
    work.key_instrument[k] = work.key_instrument[share_of[k]];
    for (int note = 0; note < player_notes; ++note) work.note_instrument[k][note] = work.note_instrument[share_of[k]][note];
  }

  for (int slot = 0; slot < it_pattern_slots; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < ay_channels; ++c) {
        const int key = work.cell_key[slot][row][c];
        const int note = work.cell_note[slot][row][c];
        sounds.cell_instrument[slot][row][c] =
            static_cast<std::uint8_t>(key == 0 ? 0 : work.note_instrument[key - 1][note] + 1);
      }
    }
  }
}

}  // namespace kestro::chip
