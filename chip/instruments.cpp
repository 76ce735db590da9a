#include "chip/instruments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestro::chip {
namespace {

constexpr double cents_per_node_step = 50;  // pitch envelope values are half-semitones
constexpr int pitch_low = -32, pitch_high = 32;
constexpr int unplayed_note_frames = 16;    // frames that tune a note the song does not play
// A note's pitch curve this close to the last one fitted (5 cents) takes its fit.
constexpr double memo_half_semitones = 0.1;
// A further note range must bring the pitch curves this much closer (mean
// square, half-semitones, over notes and frames): about 1.6 cents, where
// instruments are to spare.
constexpr double minimum_split_gain = 0.001;
// A note is tuned to hold the most frames within this many cents, less
// what the bank's tunings (4.2 cents apart) may add.
constexpr double tuning_window = 22;

// The period the chip plays: 12 bits, 0 as 1.
// The cents (of 1 Hz) of every tone or noise period, worked out once: the
// tuning looks them up for each frame of each note.
double period_cents(int period) {
  static const auto table = [] {
    std::array<double, 0x1000> cents{};
    for (int p = 0; p < 0x1000; ++p) cents[static_cast<std::size_t>(p)] = cents_of(generator_hz(p));
    return cents;
  }();
  return table[static_cast<std::size_t>(period & 0x0FFF)];
}

// The tone's pitch at each tick of the curve for one note, in half-semitones
// above the note's own period.
void note_pitch_curve(const TuningChoice& tuning, const Sound& sound, int note, double* out) {
  for (int n = 0; n < sound.curve.length; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    const double period = frame_tone_period(tuning, note, f);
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

// ---- One instrument ------------------------------------------------------------

// The weighted centre of the curve's range goes to 0.
void centre_pitch(Curve& curve) {
  double low = 1e9, high = -1e9;
  for (int n = 0; n < curve.length; ++n) {
    if (curve.weight[n] <= 0) continue;
    low = std::fmin(low, curve.target[n]);
    high = std::fmax(high, curve.target[n]);
  }
  if (low > high) return;
  if (high <= pitch_high && low >= pitch_low) return;
  const double shift = 2 * std::round((low + high) / 4);  // whole semitones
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

// What an instrument is made from: the sound, the notes of its range, and
// the bank that tunes them.
struct Plan {
  const TuningChoice& tuning;
  const Tunings& tunings;
  const Sound& sound;
  const KeyUse& use;
};

// The played note and sample of each player note.
struct NoteTable {
  std::uint8_t played[player_notes];
  std::uint8_t sample[player_notes];
};

// The envelope's values are whole half-semitones, and the notes' tunings
// carry a constant: the curve is moved by the fraction of a half-semitone
// that rounds its ticks most alike (the least spread of the rounding's
// errors, weighted), so that levels a few cents apart do not round to
// nodes a half-semitone apart.
void shift_for_rounding(Curve& curve) {
  constexpr int steps = 16;
  double best_spread = 1e300, best_shift = 0;
  for (int k = 0; k < steps; ++k) {
    const double shift = static_cast<double>(k) / steps;
    double w = 0, sum = 0, squares = 0;
    for (int n = 0; n < curve.length; ++n) {
      const double e = std::round(curve.target[n] + shift) - (curve.target[n] + shift);
      w += curve.weight[n];
      sum += curve.weight[n] * e;
      squares += curve.weight[n] * e * e;
    }
    const double spread = w > 0 ? squares / w - (sum / w) * (sum / w) : 0;
    if (spread < best_spread - 1e-9) {
      best_spread = spread;
      best_shift = shift;
    }
  }
  for (int n = 0; n < curve.length; ++n) curve.target[n] += best_shift;
}

// The pitch envelope fitted to the target (half-semitones from the sound's
// own start pitch), and what it gives at each tick, in cents.
void fit_pitch(Curve& curve, ChipInstrument& instrument, double (&fitted)[curve_ticks]) {
  centre_pitch(curve);
  shift_for_rounding(curve);
  instrument.pitch = fit_envelope(curve, pitch_low, pitch_high);
  instrument.pitch_on = false;
  for (int k = 0; k < instrument.pitch.node_count; ++k) instrument.pitch_on |= instrument.pitch.nodes[k].value != 0;
  for (int n = 0; n < curve_ticks; ++n) fitted[n] = cents_per_node_step * envelope_value(instrument.pitch, n);
}

// What a note sounds at once the pitch envelope's steps are taken out, in
// cents (of 1 Hz): `frame_cents(frame, weight)` gives the cents of each frame
// that counts. The tuning follows the most frames it can: the middle of the
// heaviest span of frames within ±`tuning_window` cents of it, so that
// frames the envelope cannot reach (a step beyond its range, a vibrato
// flattened) do not pull the note off where it mostly sounds. Notes
// the song does not play here are tuned for the musician, on the note's
// first frames; a note never audible as a plain tone. `weight` is the
// weight of the frames counted.
template <typename FrameCents>
double tuned_cents(const Plan& plan, int note, const double (&fitted)[curve_ticks], FrameCents frame_cents,
                   double& weight) {
  struct Frame {
    double residue, weight;
    int tick;
  };
  Frame f[curve_ticks];
  int count = 0;
  weight = 0;
  const int frames = plan.use.note_count[note] != 0 ? curve_ticks : unplayed_note_frames;
  for (int n = 0; n < frames; ++n) {
    const double w = plan.sound.frame_weight[n];
    if (w <= 0) continue;
    f[count++] = Frame{frame_cents(plan.sound.u.frames[n], w) - fitted[n], w, n};
    weight += w;
  }
  if (weight <= 0) {
    weight = 1;
    return cents_of(generator_hz(note_period(plan.tuning, note)));
  }
  // Frames all within one span: its middle (most notes hold still).
  double lowest = f[0].residue, highest = f[0].residue;
  for (int i = 1; i < count; ++i) {
    lowest = std::fmin(lowest, f[i].residue);
    highest = std::fmax(highest, f[i].residue);
  }
  if (highest - lowest <= 2 * tuning_window) return (lowest + highest) / 2;
  // The span holding the most weight (its lowest frame at its low edge),
  // and the middle of the frames inside it; of spans alike, the one whose
  // low edge sounds first.
  std::sort(f, f + count, [](const Frame& a, const Frame& b) {
    return a.residue != b.residue ? a.residue < b.residue : a.tick < b.tick;
  });
  double best = -1, centre = 0, inside = 0;
  int best_tick = curve_ticks;
  for (int low = 0, high = 0; low < count; ++low) {
    for (; high < count && f[high].residue <= f[low].residue + 2 * tuning_window; ++high) inside += f[high].weight;
    const bool first_of_its_residue = low == 0 || f[low - 1].residue != f[low].residue;
    if (first_of_its_residue && (inside > best + 1e-9 || (inside > best - 1e-9 && f[low].tick < best_tick))) {
      best = std::fmax(best, inside);
      best_tick = f[low].tick;
      centre = (f[low].residue + f[high - 1].residue) / 2;
    }
    inside -= f[low].weight;
  }
  return centre;
}

void tune_to_shape(const Tunings& tunings, WaveKind wave, double cents, std::uint8_t& played, std::uint8_t& sample) {
  tune(cents, tunings.tone_base, tunings.shape_offset, shape_tunings, first_shape_sample(tunings, wave), played,
       sample);
}

void silent(const Tunings& tunings, std::uint8_t& played, std::uint8_t& sample) {
  played = middle_it_note;
  sample = static_cast<std::uint8_t>(tunings.silence);
}

// IT notes beyond the PT3 range play the nearest PT3 note, moved by octaves
// where the pitch follows the note.
void spread_over_it_notes(const NoteTable& table, bool by_octaves, ChipInstrument& instrument) {
  for (int k = 0; k < it_notes; ++k) {
    const int note = std::clamp(k - first_it_note, 0, player_notes - 1);
    const int moved = by_octaves ? k - first_it_note - note : 0;
    instrument.played_note[k] = static_cast<std::uint8_t>(std::clamp(table.played[note] + moved, 0, it_notes - 1));
    instrument.sample[k] = table.sample[note];
  }
}

// A tone: the ornament and tone offsets averaged over the notes played make
// the pitch envelope; each note is tuned to its period.
void tone_instrument(const Plan& plan, ChipInstrument& instrument) {
  const Sound& sound = plan.sound;
  const KeyUse& use = plan.use;
  Curve curve = sound.curve;
  for (int n = 0; n < curve.length; ++n) curve.target[n] = 0;
  double note_total = 0;
  double c[curve_ticks];
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] == 0) continue;
    note_total += use.note_count[note];
    note_pitch_curve(plan.tuning, sound, note, c);
    for (int n = 0; n < curve.length; ++n) curve.target[n] += use.note_count[note] * c[n];
  }
  if (note_total > 0) {
    for (int n = 0; n < curve.length; ++n) curve.target[n] /= note_total;
  }
  double fitted[curve_ticks];
  fit_pitch(curve, instrument, fitted);

  const double common_period = common_envelope_period(use);
  NoteTable table;
  for (int note = 0; note < player_notes; ++note) {
    double weight = 0, unheard_tone = 0;
    const double cents = tuned_cents(plan, note, fitted, [&](const VoiceFrame& f, double w) {
      const int period = frame_tone_period(plan.tuning, note, f);
      if (period < lowest_heard_period) unheard_tone += w;
      return period_cents(period);
    }, weight);
    RenderedSound sound_of_note{};
    double rendered_frames = 0;
    const int rendered = note_rendered(plan.tuning, sound, use, note, sound_of_note, rendered_frames)
                             ? find_rendered(plan.tunings, sound_of_note) : -1;
    if (unheard_tone <= weight / 2 && rendered >= 0) {
      const double from_c5 =
          cents + plan.tunings.rendered_rate_cents[rendered] - plan.tunings.rendered_c5_cents[rendered];
      table.played[note] = static_cast<std::uint8_t>(
          std::clamp(middle_it_note + static_cast<int>(std::lround(from_c5 / cents_per_semitone)), 0, it_notes - 1));
      table.sample[note] = static_cast<std::uint8_t>(plan.tunings.first_rendered + rendered);
      continue;
    }
    if (unheard_tone <= weight / 2) {
      tune(cents, plan.tunings.tone_base, plan.tunings.tone_offset, tone_tunings, plan.tunings.first_tone,
           table.played[note], table.sample[note]);
      continue;
    }
    // A tone above hearing (period 0 to 5) leaves what the envelope does to
    // it: its own shape where it repeats fast enough to be heard, else a
    // level that does not sound.
    const double envelope_period = use.period_votes[note] != 0 ? use.note_envelope_period[note] : common_period;
    const double shape_hz = ay_clock / (envelope_divider(sound.u.shape) * (envelope_period < 1 ? 1 : envelope_period));
    if (sound.u.envelope_on && shape_repeats(sound.u.shape) && shape_hz >= lowest_heard_hz)
      tune_to_shape(plan.tunings, shape_wave(sound.u.shape), cents_of(shape_hz), table.played[note], table.sample[note]);
    else
      silent(plan.tunings, table.played[note], table.sample[note]);
  }
  spread_over_it_notes(table, true, instrument);
}

// Noise alone: its pitch is the noise period's, whatever the note; the noise
// offsets make the pitch envelope.
void noise_instrument(const Plan& plan, ChipInstrument& instrument) {
  const Sound& sound = plan.sound;
  Curve curve = sound.curve;
  for (int n = 0; n < curve.length; ++n) {
    const int period = (plan.use.noise_base + sound.u.frames[n].noise_offset) & 0x1F;
    curve.target[n] = -1200 * std::log2(period == 0 ? 1 : period) / cents_per_node_step;
  }
  double fitted[curve_ticks];
  fit_pitch(curve, instrument, fitted);

  NoteTable table;
  const double base = cents_of(generator_hz(1));
  for (int note = 0; note < player_notes; ++note) {
    double weight = 0;
    const double cents = tuned_cents(plan, note, fitted, [&](const VoiceFrame& f, double) {
      return period_cents((plan.use.noise_base + f.noise_offset) & 0x1F);
    }, weight);
    table.played[note] = static_cast<std::uint8_t>(std::clamp(
        middle_it_note + static_cast<int>(std::lround((cents - base) / cents_per_semitone)), 0, it_notes - 1));
    table.sample[note] = static_cast<std::uint8_t>(plan.tunings.noise);
  }
  spread_over_it_notes(table, false, instrument);
}

// The envelope alone: its pitch is the envelope period's, with the sample's
// envelope offsets as the pitch envelope; a one-shot shape, or one too slow
// to hear, gives a level that does not sound.
void envelope_instrument(const Plan& plan, ChipInstrument& instrument) {
  const Sound& sound = plan.sound;
  const KeyUse& use = plan.use;
  // The envelope period the notes mostly go with, and the most played note.
  int common_note = 0;
  for (int note = 0; note < player_notes; ++note) {
    if (use.note_count[note] > use.note_count[common_note]) common_note = note;
  }
  const double common_period = common_envelope_period(use);
  Curve curve = sound.curve;
  for (int n = 0; n < curve.length; ++n) {
    const double period = common_period + sound.u.frames[n].envelope_offset;
    curve.target[n] = 1200 * std::log2(common_period / (period < 1 ? 1 : period)) / cents_per_node_step;
  }
  double fitted[curve_ticks];
  fit_pitch(curve, instrument, fitted);

  NoteTable table;
  for (int note = 0; note < player_notes; ++note) {
    double base = use.key.envelope_period != 0 ? use.key.envelope_period
                  : use.period_votes[note] != 0
                      ? use.note_envelope_period[note]
                      : common_period * note_period(plan.tuning, note) / note_period(plan.tuning, common_note);
    if (base < 1) base = 1;
    double weight = 0, envelope_hz = 0;
    const double cents = tuned_cents(plan, note, fitted, [&](const VoiceFrame& f, double w) {
      const double period = base + f.envelope_offset;
      const double hz = ay_clock / (envelope_divider(sound.u.shape) * (period < 1 ? 1 : period));
      envelope_hz += w * hz;
      return cents_of(hz);
    }, weight);
    if (!shape_repeats(sound.u.shape) || envelope_hz / weight < lowest_heard_hz)
      silent(plan.tunings, table.played[note], table.sample[note]);
    else
      tune_to_shape(plan.tunings, shape_wave(sound.u.shape), cents, table.played[note], table.sample[note]);
  }
  spread_over_it_notes(table, false, instrument);
}

// A frame that sounds: tone or noise at an amplitude above 0 (no envelope).
bool frame_sounds(const VoiceFrame& f) { return f.amplitude != 0 && (f.tone_on || f.noise_on); }

bool note_buzzer(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note, BuzzerRatio& ratio,
                 BuzzerLoop& loop, double& frames) {
  frames = 0;
  if (sound.kind != kind_tone || !sound.u.envelope_on || !shape_repeats(sound.u.shape)) return false;
  double tone = 0, buzz = 0;
  int first = -1;
  for (int n = 0; n < curve_ticks; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    const double w = sound.frame_weight[n];
    if (w <= 0) continue;
    tone += w;
    if (!f.envelope_mode || f.noise_on) continue;
    buzz += w;
    if (first < 0) first = n;
  }
  if (first < 0 || 2 * buzz <= tone) return false;
  const VoiceFrame& f = sound.u.frames[first];
  const int period = frame_tone_period(tuning, note, f);
  const double envelope_period = use.period_votes[note] != 0 ? use.note_envelope_period[note]
                                                             : common_envelope_period(use);
  const int ep = std::clamp(static_cast<int>(std::lround(envelope_period)), 1, 0xFFFF);
  if (period < lowest_heard_period || ay_clock / (envelope_divider(sound.u.shape) * ep) < lowest_heard_hz)
    return false;
  ratio = BuzzerRatio{static_cast<std::uint8_t>(sound.u.shape & 15), static_cast<std::uint16_t>(period),
                      static_cast<std::uint16_t>(ep)};
  double notes = 0;
  for (std::uint16_t c : use.note_count) notes += c;
  frames = notes > 0 ? buzz * use.note_count[note] / notes : 0;
  return use.note_count[note] != 0 && buzzer_loop(ratio, loop);
}

// Tone with noise at a fixed level on most of the note's tone frames: the
// ratio of most of them. The noise period is the sample's own, channel B's
// noise base taken as 0 (as for noise alone).
bool note_tone_noise(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                     ToneNoiseLoop& loop, double& frames) {
  frames = 0;
  if (sound.kind != kind_tone || use.note_count[note] == 0) return false;
  double tone = 0, mixed = 0;
  int steps = 0;
  ToneNoiseLoop loops[curve_ticks];
  double step_weight[curve_ticks];
  for (int n = 0; n < curve_ticks; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    const double w = sound.frame_weight[n];
    if (w <= 0) continue;
    tone += w;
    if (!f.noise_on || (sound.u.envelope_on && f.envelope_mode)) continue;
    ToneNoiseLoop l{};
    if (!tone_noise_loop(frame_tone_period(tuning, note, f), f.noise_offset, l)) continue;
    mixed += w;
    int s = 0;
    while (s < steps && loops[s].step != l.step) ++s;
    if (s == steps) {
      loops[steps] = l;
      step_weight[steps++] = 0;
    }
    step_weight[s] += w;
  }
  if (steps == 0 || 2 * mixed <= tone) return false;
  int best = 0;
  for (int s = 1; s < steps; ++s) {
    if (step_weight[s] > step_weight[best]) best = s;
  }
  loop = loops[best];
  double notes = 0;
  for (std::uint16_t c : use.note_count) notes += c;
  frames = mixed * use.note_count[note] / notes;
  return true;
}

// A sample that holds its own levels and pitch: the volume envelope flat at
// 64 (looped: an IT note fades where its volume envelope ends unlooped), no
// pitch envelope.
void flat_envelopes(ChipInstrument& instrument) {
  instrument.volume = ChipEnvelope{};
  instrument.volume.node_count = 1;
  instrument.volume.loops = true;
  instrument.volume.nodes[0] = EnvelopeNode{64, 0};
  instrument.pitch = ChipEnvelope{};
  instrument.pitch.node_count = 1;
  instrument.pitch_on = false;
}

}  // namespace

bool sound_may_render(const Sound& sound) {
  if (sound.u.envelope_on || sound.kind == kind_envelope) return false;
  // Tone with noise held is a sound of its own, not a note's changing curve.
  double sounding = 0, tone_with_noise = 0;
  for (int n = 0; n < curve_ticks; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    if (!frame_sounds(f)) continue;
    sounding += sound.u.alive[n];
    if (f.tone_on && f.noise_on) tone_with_noise += sound.u.alive[n];
  }
  return 2 * tone_with_noise < sounding;
}

double rendered_note_wins(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                          PitchFitMemo& memo) {
  if (use.note_count[note] == 0) return 0;
  double notes = 0;
  for (std::uint16_t c : use.note_count) notes += c;
  const int attack_end = sound.curve.loops ? sound.curve.loop_tick : curve_ticks;
  double pitch[curve_ticks], fitted[curve_ticks];
  double mean = 0;
  if (sound.kind == kind_tone) {
    // The note's own pitch curve, fitted as an instrument's pitch envelope.
    const double own = note_period(tuning, note);
    for (int n = 0; n < curve_ticks; ++n) {
      const VoiceFrame& f = sound.u.frames[n];
      pitch[n] = 0;
      if (sound.frame_weight[n] <= 0 && !(frame_sounds(f) && f.tone_on)) continue;  // not heard as a tone
      const double period = frame_tone_period(tuning, note, f);
      pitch[n] = 1200 * std::log2(own / period) / cents_per_node_step;
    }
    // A curve that stays within a quarter-tone (the fit's rounding) is one
    // constant node; else the note's curve as close as the last fitted takes
    // its fit.
    double low = 1e9, high = -1e9;
    bool near = memo.valid;
    for (int n = 0; n < curve_ticks; ++n) {
      if (sound.frame_weight[n] <= 0) continue;
      low = std::fmin(low, pitch[n]);
      high = std::fmax(high, pitch[n]);
      near = near && std::fabs(pitch[n] - memo.pitch[n]) < memo_half_semitones;
    }
    if (high - low < 0.5) {
      for (int n = 0; n < curve_ticks; ++n) fitted[n] = cents_per_node_step * std::round(low);
    } else if (near) {
      for (int n = 0; n < curve_ticks; ++n) fitted[n] = memo.fitted[n];
    } else {
      Curve curve = sound.curve;
      for (int n = 0; n < curve.length; ++n) curve.target[n] = pitch[n];
      ChipInstrument scratch;
      fit_pitch(curve, scratch, fitted);
      memo.valid = true;
      for (int n = 0; n < curve_ticks; ++n) {
        memo.pitch[n] = pitch[n];
        memo.fitted[n] = fitted[n];
      }
    }
    double weight = 0;
    for (int n = 0; n < curve_ticks; ++n) {
      const double w = sound.frame_weight[n];
      if (w <= 0) continue;
      mean += w * (cents_per_node_step * pitch[n] - fitted[n]);
      weight += w;
    }
    if (weight > 0) mean /= weight;
  }
  double missed = 0;
  for (int n = 0; n < curve_ticks; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    if (!frame_sounds(f)) continue;
    const bool tone = f.tone_on && frame_tone_period(tuning, note, f) >= lowest_heard_period;
    bool miss = false;
    if (tone && f.noise_on) miss = n < attack_end;  // tone with noise: the instrument plays one of them
    else if (sound.kind == kind_tone)
      miss = tone ? std::fabs(cents_per_node_step * pitch[n] - fitted[n] - mean) > 25 : f.noise_on;
    else miss = tone;
    if (miss) missed += sound.u.alive[n];
  }
  return missed * use.note_count[note] / notes;
}

void rendered_instrument(const std::uint8_t* played, const std::uint8_t* sample, ChipInstrument& instrument) {
  NoteTable table;
  for (int note = 0; note < player_notes; ++note) {
    int nearest = -1;
    for (int d = 0; d < player_notes && nearest < 0; ++d) {
      if (note - d >= 0 && sample[note - d] != 0) nearest = note - d;
      else if (note + d < player_notes && sample[note + d] != 0) nearest = note + d;
    }
    if (nearest < 0) nearest = note;
    table.sample[note] = sample[nearest];
    table.played[note] = static_cast<std::uint8_t>(std::clamp(played[nearest] + note - nearest, 0, it_notes - 1));
  }
  spread_over_it_notes(table, true, instrument);
  flat_envelopes(instrument);
}

bool note_rendered(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                   RenderedSound& rendered, double& frames) {
  rendered = RenderedSound{};
  rendered.kind = RenderedKind::buzzer;
  if (note_buzzer(tuning, sound, use, note, rendered.buzzer, rendered.loop, frames)) return true;
  rendered.kind = RenderedKind::tone_noise;
  return note_tone_noise(tuning, sound, use, note, rendered.tone_noise, frames);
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
  split.most_groups = std::clamp(distinct, 1, max_splits);
  split.scale = 0;
  for (std::uint16_t n : use.note_count) split.scale += n;
  split.scale *= weight_total;
}

void add_note_ranges(const KeySplit* splits, const bool* kept, int key_count, int spare, int* groups) {
  for (; spare > 0; --spare) {
    int best = -1;
    double best_gain = minimum_split_gain;
    for (int k = 0; k < key_count; ++k) {
      const KeySplit& split = splits[k];
      const int g = groups[k];
      if (!kept[k] || g >= split.most_groups || split.scale <= 0) continue;
      const double gain = (split.error[g] - split.error[g + 1]) / split.scale;
      if (gain > best_gain) {
        best_gain = gain;
        best = k;
      }
    }
    if (best < 0) break;
    ++groups[best];
  }
}

void range_notes(const KeySplit& split, int groups, int g, int& low, int& high) {
  low = g == 0 ? 0 : split.first_note[groups][g - 1];
  high = g + 1 == groups ? player_notes - 1 : split.first_note[groups][g] - 1;
}

void name_instrument(ChipInstrument& instrument, const InstrumentKey& key, int low, int high, bool whole_range) {
  const unsigned s = key.sample & 0x7Fu, o = key.ornament & 0x0Fu;
  // A second module's samples and ornaments are its own: "2: " tells them
  // apart, the short form where the long one would not fit.
  const char* module = key.module != 0 ? "2: " : "";
  const char* envelope = key.envelope_on ? " Env" : "";
  char from[4], to[4];
  note_name(low, from);
  note_name(high, to);
  char name[2 * name_room];
  if (!whole_range) {
    std::snprintf(name, sizeof name, "%sS%u O%u%s %s..%s", module, s, o, envelope, from, to);
  } else if (key.envelope_on) {
    std::snprintf(name, sizeof name, "%sSample %u + Orn %u + Env", module, s, o);
  } else if (key.ornament != 0) {
    std::snprintf(name, sizeof name, "%sSample %u + Ornament %u", module, s, o);
  } else {
    std::snprintf(name, sizeof name, "%sSample %u", module, s);
  }
  if (std::strlen(name) >= sizeof instrument.name) std::snprintf(name, sizeof name, "%sS%u O%u%s", module, s, o, envelope);
  // The short form fits; a name is cut to the record's room all the same.
  const std::size_t length = std::min(std::strlen(name), sizeof instrument.name - 1);
  std::memcpy(instrument.name, name, length);
  instrument.name[length] = '\0';
}

void noise_note_instrument(int sample, ChipInstrument& instrument) {
  for (int k = 0; k < it_notes; ++k) {
    instrument.played_note[k] = middle_it_note;
    instrument.sample[k] = static_cast<std::uint8_t>(sample);
  }
  flat_envelopes(instrument);
}

void name_rendered_instrument(ChipInstrument& instrument, const InstrumentKey& key, int keys) {
  const unsigned sample = key.sample & 0x7Fu, ornament = key.ornament & 0x0Fu;
  const char* module = key.module != 0 ? "2: " : "";
  char name[2 * name_room];
  if (keys > 1) std::snprintf(name, sizeof name, "%sS%u O%u +%d rendered", module, sample, ornament, keys - 1);
  else std::snprintf(name, sizeof name, "%sS%u O%u rendered", module, sample, ornament);
  const std::size_t length = std::min(std::strlen(name), sizeof instrument.name - 1);
  std::memcpy(instrument.name, name, length);
  instrument.name[length] = '\0';
}

void derive_instrument(const TuningChoice& tuning, const Tunings& tunings, const Sound& sound, const KeyUse& use,
                       ChipInstrument& instrument) {
  const Plan plan{tuning, tunings, sound, use};
  switch (sound.kind) {
    case kind_tone: tone_instrument(plan, instrument); break;
    case kind_noise: noise_instrument(plan, instrument); break;
    case kind_envelope: envelope_instrument(plan, instrument); break;
  }
}

}  // namespace kestro::chip
