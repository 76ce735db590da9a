#include "chip/sound_analysis.h"

#include <algorithm>
#include <cmath>

namespace kestro::chip {
namespace {

constexpr int volume_high = 64;
constexpr int kind_frames = 32;  // the frames that decide what a sound mostly is

// How much more a silent tick's error counts in the volume envelope's fit
// than that of the quietest tick that sounds (about 300 times): where 25
// nodes cannot follow a sample tick by tick, its silent ticks stay silent.
constexpr double silent_tick_weight = 20000;

// Envelope value for AY amplitude 0..15 at channel volume 15: 3 dB a step
// down from 64, as the AY's own levels fall; every audible step stays audible.
constexpr std::uint8_t amplitude_envelope[16] = {0, 1, 1, 1, 1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64};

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

// The key's voice frame by frame; `lasting` (notes by the frames they
// lasted) weighs the frames, nullptr weighs every frame alike.
void unroll(const ModuleImage& image, const InstrumentKey& key, const std::uint32_t* lasting, Unrolled& u) {
  NoteVoice voice = start_voice(sample_ref(image, key.sample), ornament_ref(image, key.ornament));
  u.envelope_on = key.envelope_on;
  u.shape = key.shape;
  for (int n = 0; n < curve_ticks; ++n) {
    u.states[n] = VoiceSnapshot{voice.sample_position, voice.ornament_position, voice.tone_accumulator,
                                voice.amplitude_slide, voice.noise_accumulator, voice.envelope_accumulator};
    u.frames[n] = step_voice(image, voice);
  }
  double total = 0;
  if (lasting != nullptr) {
    for (int n = 0; n <= lasting_ticks; ++n) total += lasting[n];
  }
  double alive = total;
  for (int n = 0; n < curve_ticks; ++n) {
    if (lasting != nullptr) alive -= lasting[n];  // notes that lasted n frames do not sound at frame n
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

SoundTraits sound_traits(const ModuleImage& image, SoundTraitsCache& cache, const InstrumentKey& key) {
  for (int i = 0; i < cache.count; ++i) {
    if (same_key(cache.keys[i], key)) return cache.traits[i];
  }
  Unrolled& u = cache.scratch;
  unroll(image, key, nullptr, u);
  int heard = 0, enveloped = 0;
  for (int n = 0; n < kind_frames; ++n) {
    bool envelope_mode = false;
    if (!audible(u, n, envelope_mode)) continue;
    ++heard;
    enveloped += envelope_mode;
  }
  const SoundTraits traits{kind_of(u) == kind_envelope, 2 * enveloped > heard};
  if (cache.count < max_keys) {
    cache.keys[cache.count] = key;
    cache.traits[cache.count++] = traits;
  }
  return traits;
}

}  // namespace

bool envelope_alone(const ModuleImage& image, SoundTraitsCache& cache, const InstrumentKey& key) {
  return sound_traits(image, cache, key).alone;
}

// Alone, the envelope is heard only as a repeating shape of 20 Hz and more;
// gating tone or noise, a one-shot shape that ends at 0 within the row's
// first frame leaves nothing.
bool silenced_by_envelope(const ModuleImage& image, SoundTraitsCache& cache, const ChannelState& ch,
                          std::uint8_t shape, std::uint16_t envelope_base, std::uint8_t module) {
  const InstrumentKey key{ch.sample, ch.ornament, true, shape, 0, module};
  const SoundTraits traits = sound_traits(image, cache, key);
  const double period = envelope_base == 0 ? 1 : envelope_base;
  if (traits.alone) return !shape_repeats(shape) || ay_clock / (envelope_divider(shape) * period) < lowest_heard_hz;
  return traits.gated && !shape_sustains(shape) && ramp_cycles_per_period * period < frame_cycles / 2;
}

void analyse_sound(const ModuleImage& image, const KeyUse& use, Sound& sound) {
  unroll(image, use.key, use.lasting, sound.u);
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

double common_envelope_period(const KeyUse& use) {
  int common_note = 0;
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] > use.note_count[common_note]) common_note = note;
  }
  return use.note_envelope_period[common_note] == 0 ? 1 : use.note_envelope_period[common_note];
}

KeyLevels table_levels(const VolumeTable& volumes) {
  KeyLevels levels{};
  for (int a = 0; a < 16; ++a) levels.amplitude_value[a] = amplitude_envelope[a];
  levels.envelope_value = volume_high;
  levels.columns = volumes;
  return levels;
}

KeyLevels fit_levels(const Unrolled& u, const std::uint32_t* volume_frames, const TuningChoice& tuning) {
  // The ticks of each amplitude, and under the envelope; the frames of each
  // channel volume.
  double at_amplitude[16] = {}, under_envelope = 0, at_volume[16] = {};
  for (int n = 0; n < curve_ticks; ++n) {
    bool envelope_mode = false;
    if (!audible(u, n, envelope_mode)) continue;
    (envelope_mode ? under_envelope : at_amplitude[u.frames[n].amplitude]) += u.alive[n];
  }
  double volumes = 0;
  for (int v = 1; v < 16; ++v) volumes += at_volume[v] = volume_frames[v];
  if (volumes == 0) at_volume[15] = 1;
  // In dB: the chip's level of volume v and amplitude a (−inf: silent), and
  // what the IT's two factors give, the envelope's and the column's.
  const double silent = -HUGE_VAL;
  // The DAC's levels and the columns to start from, in dB: worked out once.
  static const struct Decibels {
    double level[16], column[16];
  } decibels = [] {
    Decibels d{};
    for (int n = 0; n < 16; ++n) {
      d.level[n] = 20 * std::log10(ay_level_amplitude[n]);
      d.column[n] = 20 * std::log10(chip_sounds_volume_table.entries[n] / double(volume_high));
    }
    return d;
  }();
  double chip[16][16], amplitude_db[16], column_db[16], envelope_db = 0;
  for (int v = 0; v < 16; ++v) {
    column_db[v] = decibels.column[v];
    for (int a = 0; a < 16; ++a) {
      const int level = volume_level(tuning, v, a);
      chip[v][a] = level == 0 ? silent : decibels.level[level];
    }
  }
  column_db[15] = 0;  // a note at volume 15 states none: the sample's 64
  // Each factor in turn the weighted mean of what the other leaves (least
  // squares in dB), at most 64.
  for (int pass = 0; pass < 4; ++pass) {
    for (int a = 0; a < 16; ++a) {
      double sum = 0, weight = 0;
      for (int v = 1; v < 16; ++v) {
        if (at_volume[v] == 0 || chip[v][a] == silent) continue;
        sum += at_volume[v] * (chip[v][a] - column_db[v]);
        weight += at_volume[v];
      }
      amplitude_db[a] = weight == 0 ? silent : std::fmin(0, sum / weight);
    }
    double sum = 0, weight = 0;
    for (int v = 1; v < 16; ++v) {
      sum += at_volume[v] * -column_db[v];
      weight += at_volume[v];
    }
    envelope_db = std::fmin(0, sum / weight);
    for (int v = 1; v < 15; ++v) {
      if (at_volume[v] == 0) continue;
      double sum_v = under_envelope * -envelope_db, weight_v = under_envelope;
      for (int a = 1; a < 16; ++a) {
        if (at_amplitude[a] == 0 || chip[v][a] == silent || amplitude_db[a] == silent) continue;
        sum_v += at_amplitude[a] * (chip[v][a] - amplitude_db[a]);
        weight_v += at_amplitude[a];
      }
      if (weight_v > 0) column_db[v] = std::fmin(0, sum_v / weight_v);
    }
  }
  // Without notes at volume 15 the envelope reaches 64, the finest steps.
  if (at_volume[15] == 0) {
    double top = envelope_db;
    for (int a = 0; a < 16; ++a) top = std::fmax(top, amplitude_db[a]);
    if (top > silent && top < 0) {
      for (int a = 0; a < 16; ++a) amplitude_db[a] -= top;
      envelope_db -= top;
      for (int v = 1; v < 15; ++v) column_db[v] += top;
    }
  }
  KeyLevels levels{};
  const auto value = [](double decibels) { return volume_high * std::pow(10.0, decibels / 20); };
  // Whole envelope values, as the envelope's nodes hold them (a run of ticks
  // at one value takes one node); every level the chip sounds at least 1.
  const auto whole = [&](double decibels) {
    return decibels == silent ? 0 : std::fmax(1, std::round(value(decibels)));
  };
  for (int a = 0; a < 16; ++a) levels.amplitude_value[a] = whole(amplitude_db[a]);
  levels.envelope_value = whole(envelope_db);
  levels.columns = chip_sounds_volume_table;
  for (int v = 1; v < 15; ++v) {
    if (at_volume[v] > 0)
      levels.columns.entries[v] = static_cast<std::uint16_t>(std::clamp(std::lround(value(column_db[v])), 1L, 64L));
  }
  // Where the chip leaves an amplitude silent at one of the volumes and
  // sounds it at another, the IT's product stays as quiet there as the
  // table's: no quieter amplitude at a low volume comes out louder than it
  // did where the chip is silent.
  for (int v = 1; v < 15; ++v) {
    for (int a = 1; a < 16; ++a) {
      if (at_volume[v] == 0 || chip[v][a] != silent || levels.amplitude_value[a] == 0) continue;
      const double quietest = double(amplitude_envelope[a]) * chip_sounds_volume_table.entries[v];
      const double column = levels.columns.entries[v];
      levels.amplitude_value[a] = std::fmin(levels.amplitude_value[a], std::fmax(1, std::floor(quietest / column)));
      if (at_amplitude[a] > 0 && levels.amplitude_value[a] * column > quietest)
        levels.columns.entries[v] =
            static_cast<std::uint16_t>(std::fmax(1, std::floor(quietest / levels.amplitude_value[a])));
    }
  }
  return levels;
}

ChipEnvelope volume_envelope(const Unrolled& u, double envelope_period, const KeyLevels& levels) {
  // A one-shot shape, written with the note, is heard while its one ramp
  // runs at a frame's middle; then it has ended at 0.
  const double ramp_frames = ramp_cycles_per_period * envelope_period / frame_cycles - 0.5;
  double value[curve_ticks];
  for (int n = 0; n < curve_ticks; ++n) {
    bool envelope_mode = false;
    value[n] = 0;
    if (audible(u, n, envelope_mode)) {
      const VoiceFrame& f = u.frames[n];
      if (!envelope_mode) value[n] = levels.amplitude_value[f.amplitude];
      // With tone or noise, the envelope's level gates them: heard while it
      // moves or holds high. Alone, only a repeating shape is a sound.
      else if (f.tone_on || f.noise_on) value[n] = shape_sustains(u.shape) || n < ramp_frames ? levels.envelope_value : 0;
      else value[n] = shape_repeats(u.shape) ? levels.envelope_value : 0;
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

}  // namespace kestro::chip
