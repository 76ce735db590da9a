#include "chip/chip_sounds.h"

#include <cmath>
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

int distance(const InstrumentKey& a, const InstrumentKey& b) {
  return (a.sample != b.sample ? 100 : 0) + (a.envelope_on != b.envelope_on ? 20 : 0) +
         (a.ornament != b.ornament ? 10 : 0) + (a.shape != b.shape ? 1 : 0);
}

bool same_key(const InstrumentKey& a, const InstrumentKey& b) { return distance(a, b) == 0; }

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

struct Walk {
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

  const InstrumentKey key{start.sample, start.ornament, start.envelope_on,
                          static_cast<std::uint8_t>(start.envelope_on ? start.envelope_shape : 0)};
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

  const int slot = it_pattern_of_position(*walk.order, start.position);
  if (slot < 0 || slot >= it_pattern_slots || start.grid_row < 0 || start.grid_row >= grid_rows) return;
  std::uint16_t& cell = work.cell_key[slot][start.grid_row][start.channel];
  if (cell != 0) return;  // the pattern's first position decides
  cell = static_cast<std::uint16_t>(k + 1);
  walk.sounds->cell_volume[slot][start.grid_row][start.channel] = start.volume;
}

// ---- One sound, frame by frame -------------------------------------------------

enum SoundKind { kind_tone, kind_noise, kind_envelope };

struct VoiceSnapshot {
  std::uint8_t sample_position, ornament_position;
  std::int16_t tone_accumulator;
  std::int8_t amplitude_slide;
  std::uint8_t noise_accumulator;
  std::int8_t envelope_accumulator;
};

struct Unrolled {
  VoiceFrame frames[curve_ticks];
  VoiceSnapshot states[curve_ticks];
  double alive[curve_ticks];  // notes still sounding at each frame
  bool envelope_on;
  std::uint8_t shape;
};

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
// folded onto the ticks they play.
void shape_curve(Curve& curve, const Unrolled& u, LoopOf which, const double* weight_of_frame) {
  int begin = 0, period = 0;
  curve.loops = find_loop(u, which, begin, period);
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

ChipEnvelope volume_envelope(const Unrolled& u) {
  Curve curve{};
  shape_curve(curve, u, loop_of_volume, u.alive);
  for (int n = 0; n < curve.length; ++n) {
    bool envelope_mode = false;
    double value = 0;
    if (audible(u, n, envelope_mode)) {
      if (!envelope_mode) value = amplitude_envelope[u.frames[n].amplitude];
      else value = shape_sustains(u.shape) || n == 0 ? volume_high : 0;
    }
    curve.target[n] = value;
  }
  return fit_envelope(curve, 0, volume_high);
}

// ---- Tuning ------------------------------------------------------------------

struct Tunings {
  double tone_base;  // cents (of 1 Hz) of the middle tone sample at C-5
  int first_tone, noise, first_shape[envelope_shapes];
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
  return t;
}

// The played note and sample of a bank spread over a semitone that sound at
// `cents` (of 1 Hz).
void tune(double cents, double base, const double* offsets, int tunings, double spacing, int first_sample,
          std::uint8_t& played, std::uint8_t& sample) {
  const double from_base = cents - base;
  const double semitones = std::round(from_base / cents_per_semitone);
  const double rest = from_base - semitones * cents_per_semitone;
  const int j = clamp(static_cast<int>(std::lround(rest / spacing + (tunings - 1) / 2.0)), 0, tunings - 1);
  (void)offsets;
  played = static_cast<std::uint8_t>(clamp(middle_it_note + static_cast<int>(semitones), 0, it_notes - 1));
  sample = static_cast<std::uint8_t>(first_sample + j);
}

// ---- One instrument ------------------------------------------------------------

struct PitchCurve {
  Curve curve;
  double shift;  // half-semitones taken out of the curve, to fit ±32
};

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

void name_instrument(ChipInstrument& instrument, const InstrumentKey& key) {
  if (key.envelope_on) {
    std::snprintf(instrument.name, sizeof instrument.name, "Sample %u + Orn %u + Env", key.sample & 0x7Fu, key.ornament & 0x0Fu);
  } else if (key.ornament != 0) {
    std::snprintf(instrument.name, sizeof instrument.name, "Sample %u + Ornament %u", key.sample & 0x7Fu, key.ornament & 0x0Fu);
  } else {
    std::snprintf(instrument.name, sizeof instrument.name, "Sample %u", key.sample & 0x7Fu);
  }
}

void derive_instrument(const ModuleImage& image, const TuningChoice& tuning, const Tunings& tunings,
                       const KeyUse& use, ChipInstrument& instrument) {
  Unrolled u{};
  unroll(image, use, u);
  name_instrument(instrument, use.key);
  instrument.volume = volume_envelope(u);
  const SoundKind kind = kind_of(u);

  double frame_weight[curve_ticks];
  for (int n = 0; n < curve_ticks; ++n) {
    const bool counts = kind == kind_tone ? tone_frame(u, n) : kind == kind_noise ? noise_frame(u, n) : envelope_frame(u, n);
    frame_weight[n] = counts ? u.alive[n] : 0;
  }
  Curve curve{};
  shape_curve(curve, u, kind == kind_tone ? loop_of_tone : kind == kind_noise ? loop_of_noise : loop_of_envelope,
              frame_weight);

  // The envelope period the notes mostly go with, and the most played note.
  int common_note = 0;
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] > use.note_count[common_note]) common_note = note;
  }
  const double common_period = use.note_envelope_period[common_note] == 0 ? 1 : use.note_envelope_period[common_note];

  // Target, in half-semitones from the sound's own start pitch: the ornament
  // and tone offsets averaged over the notes played, or the noise and
  // envelope offsets.
  double note_total = 0;
  for (std::uint16_t count : use.note_count) note_total += count;
  for (int n = 0; n < curve.length; ++n) {
    const VoiceFrame& f = u.frames[n];
    double cents = 0;
    if (kind == kind_tone) {
      for (int note = 0; note < player_notes; ++note) {
        if (use.note_count[note] == 0) continue;
        const auto sum = static_cast<std::uint8_t>(note + f.ornament);
        const int played = sum >= 128 ? 0 : clamp(sum, 0, player_notes - 1);
        const double period = playable(note_period(tuning, played) + f.tone_offset);
        cents += use.note_count[note] * 1200 * std::log2(note_period(tuning, note) / period);
      }
      cents = note_total > 0 ? cents / note_total : 0;
    } else if (kind == kind_noise) {
      const int period = f.noise_offset & 0x1F;
      cents = -1200 * std::log2(period == 0 ? 1 : period);
    } else {
      const double period = common_period + f.envelope_offset;
      cents = 1200 * std::log2(common_period / (period < 1 ? 1 : period));
    }
    curve.target[n] = cents / cents_per_node_step;
  }
  PitchCurve pitch{curve, 0};
  centre_pitch(pitch.curve, pitch.shift);
  instrument.pitch = fit_envelope(pitch.curve, pitch_low, pitch_high);
  instrument.pitch_on = false;
  for (int k = 0; k < instrument.pitch.node_count; ++k) instrument.pitch_on |= instrument.pitch.nodes[k].value != 0;

  // What each note sounds at on average once the envelope's steps are taken
  // out: its sample and played note.
  double fitted[curve_ticks];
  for (int n = 0; n < curve_ticks; ++n) fitted[n] = cents_per_node_step * envelope_value(instrument.pitch, n);

  std::uint8_t played[player_notes], sample[player_notes];
  for (int note = 0; note < player_notes; ++note) {
    double sum = 0, weight = 0;
    for (int n = 0; n < curve_ticks; ++n) {
      if (frame_weight[n] <= 0) continue;
      const VoiceFrame& f = u.frames[n];
      double hz = 0;
      if (kind == kind_tone) {
        const auto s = static_cast<std::uint8_t>(note + f.ornament);
        const int at = s >= 128 ? 0 : clamp(s, 0, player_notes - 1);
        hz = ay_clock / (16.0 * playable(note_period(tuning, at) + f.tone_offset));
      } else if (kind == kind_noise) {
        const int period = f.noise_offset & 0x1F;
        hz = ay_clock / (16.0 * (period == 0 ? 1 : period));
      } else {
        double base = use.period_votes[note] != 0 ? use.note_envelope_period[note]
                                                  : common_period * note_period(tuning, note) /
                                                        note_period(tuning, common_note);
        if (base < 1) base = 1;
        const double period = base + f.envelope_offset;
        hz = ay_clock / (envelope_divider(u.shape) * (period < 1 ? 1 : period));
      }
      sum += frame_weight[n] * (cents_of(hz) - fitted[n]);
      weight += frame_weight[n];
    }
    if (weight <= 0) {  // never audible: tune the note as a plain tone
      const double hz = ay_clock / (16.0 * note_period(tuning, note));
      sum = cents_of(hz);
      weight = 1;
    }
    const double cents = sum / weight;
    if (kind == kind_tone) {
      tune(cents, tunings.tone_base, tunings.tone_offset, tone_tunings, tone_spacing, tunings.first_tone,
           played[note], sample[note]);
    } else if (kind == kind_noise) {
      const double base = cents_of(ay_clock / 16);
      played[note] = static_cast<std::uint8_t>(
          clamp(middle_it_note + static_cast<int>(std::lround((cents - base) / cents_per_semitone)), 0, it_notes - 1));
      sample[note] = static_cast<std::uint8_t>(tunings.noise);
    } else {
      const WaveKind wave = shape_wave(u.shape);
      const int first = tunings.first_shape[wave == wave_saw_down ? 0 : wave == wave_saw_up ? 1 : 2];
      tune(cents, tunings.tone_base, tunings.shape_offset, shape_tunings, shape_spacing, first, played[note],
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

}  // namespace

int it_pattern_of_position(const SongOrder& order, int position) {
  const int last = order.position_count - 1;
  if (position == last && order.last_pattern_reused != 0) return order.highest_pattern + 1;
  return order.order_list[position];
}

void build_chip_sounds(const ModuleImage& image, const SongOrder& order, ChipWork& work, ChipSounds& sounds) {
  work.key_count = 0;
  for (auto& slot : work.cell_key)
    for (auto& row : slot)
      for (auto& cell : row) cell = 0;
  for (auto& slot : sounds.cell_volume)
    for (auto& row : slot)
      for (auto& cell : row) cell = 0;
  for (int c = 0; c < ay_channels; ++c) work.sounding_key[c] = -1;

  Walk walk{&order, &work, &sounds};
  work.player.on_note = on_note;
  work.player.context = &walk;
  walk_song_rows(image, order, work.player);
  for (int c = 0; c < ay_channels; ++c) end_note(work, c, work.player.frame);
  work.player.on_note = nullptr;
  work.player.context = nullptr;

  // The most used keys get instruments of their own, in order of first use;
  // the others share the nearest of those.
  bool kept[max_keys] = {};
  const int instruments = work.key_count < max_instruments ? work.key_count : max_instruments;
  for (int i = 0; i < instruments; ++i) {
    int best = -1;
    for (int k = 0; k < work.key_count; ++k) {
      if (!kept[k] && (best < 0 || work.keys[k].notes > work.keys[best].notes)) best = k;
    }
    kept[best] = true;
  }
  int number = 0;
  for (int k = 0; k < work.key_count; ++k) {
    if (kept[k]) work.key_instrument[k] = number++;
  }
  for (int k = 0; k < work.key_count; ++k) {
    if (kept[k]) continue;
    int nearest = -1;
    for (int m = 0; m < work.key_count; ++m) {
      if (kept[m] && (nearest < 0 || distance(work.keys[m].key, work.keys[k].key) <
                                         distance(work.keys[nearest].key, work.keys[k].key)))
        nearest = m;
    }
    work.key_instrument[k] = work.key_instrument[nearest];
    KeyUse& into = work.keys[nearest];
    for (int note = 0; note < player_notes; ++note) {
      into.note_count[note] = static_cast<std::uint16_t>(
          std::fmin(0xFFFF, static_cast<double>(into.note_count[note]) + work.keys[k].note_count[note]));
    }
  }

  const TuningChoice tuning = tuning_of(image);
  const Tunings tunings = make_samples(tuning, sounds);
  sounds.instrument_count = instruments;
  for (int k = 0; k < work.key_count; ++k) {
    if (kept[k]) derive_instrument(image, tuning, tunings, work.keys[k], sounds.instruments[work.key_instrument[k]]);
  }

  for (int slot = 0; slot < it_pattern_slots; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < ay_channels; ++c) {
        const int key = work.cell_key[slot][row][c];
        sounds.cell_instrument[slot][row][c] = static_cast<std::uint8_t>(key == 0 ? 0 : work.key_instrument[key - 1] + 1);
      }
    }
  }
}

}  // namespace kestro::chip
