#include "chip/sample_bank.h"

#include <algorithm>
#include <cstdio>

namespace kestro::chip {
namespace {

constexpr double tone_spacing = cents_per_semitone / tone_tunings;
constexpr double shape_spacing = cents_per_semitone / shape_tunings;
// libmikmod refuses a sample whose C5Speed is above 0x7FFFF.
constexpr double highest_c5_speed = 0x7FFFF;
// The sample values the noise notes may take in all (chip/noise_note.h, 8-bit:
// 512 KB, some ten sounds of a second each), beside the rendered notes' 512 KB.
constexpr std::uint32_t noise_note_budget = 1u << 19;
// The events that the samples of tone with noise may take to render in all
// (chip/tone_noise.h): some 4 M instructions, 0.75 seconds of the fastest
// noise; the sounds past it, the fewest frames, play the square.
constexpr double tone_noise_budget = 120000;

// Where the module's table puts its notes against equal temperament, on
// average: the tone samples are spread around it.
double table_base(const TuningChoice& tuning) {
  double sum = 0;
  int count = 0;
  for (int note = 24; note < 84; ++note) {
    const double hz = generator_hz(note_period(tuning, note));
    sum += cents_of(hz) - cents_per_semitone * (note + first_it_note - middle_it_note);
    ++count;
  }
  return sum / count;
}

void add_sample(ChipSounds& sounds, WaveKind kind, double hz, const char* name) {
  ChipSample& s = sounds.samples[sounds.sample_count++];
  s = ChipSample{};  // the IT writer copies every byte of the name
  s.kind = kind;
  s.c5_speed = static_cast<std::uint32_t>(std::lround(wave_rate(kind, hz)));
  s.length = wave_length(kind);
  std::snprintf(s.name, sizeof s.name, "%s", name);
}

}  // namespace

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
  add_sample(sounds, wave_noise, generator_hz(1), "AY noise, 17-bit");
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

bool same_rendered(const RenderedSound& a, const RenderedSound& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == RenderedKind::tone_noise) return same_tone_noise(a.tone_noise, b.tone_noise);
  if (a.kind == RenderedKind::noise_note) return a.noise_note == b.noise_note;
  return same_buzzer(a.buzzer.shape, a.loop, b.buzzer.shape, b.loop);
}

void add_rendered(const RenderedSound* rendered, int count, const NoiseNoteChoice& noise, Tunings& t,
                  ChipSounds& sounds) {
  static constexpr const char* shape_names[4] = {"saw down", "triangle", "saw up", "triangle up"};  // 8, 10, 12, 14
  t.first_rendered = sounds.sample_count + 1;
  t.rendered_count = 0;
  double tone_noise_left = tone_noise_budget;
  std::uint32_t noise_values_left = noise_note_budget;
  sounds.noise_note_count = 0;
  for (int i = 0; i < count && t.rendered_count < max_rendered; ++i) {
    const RenderedSound& r = rendered[i];
    if (r.kind == RenderedKind::tone_noise) {
      const double events = tone_noise_events(r.tone_noise);
      if (events > tone_noise_left) continue;
      tone_noise_left -= events;
    }
    if (r.kind == RenderedKind::noise_note) {
      const NoiseNote& note = noise.notes[r.noise_note];
      const NoiseNoteLoop loop = noise_note_loop(note);
      if (loop.length > noise_values_left) continue;
      noise_values_left -= loop.length;
      ChipSample& s = sounds.samples[sounds.sample_count++];
      s = ChipSample{};
      s.kind = wave_noise_note;
      s.c5_speed = noise_note_rate;
      s.length = loop.length;
      s.loop_begin = loop.loop_begin;
      s.noise_note = static_cast<std::uint8_t>(sounds.noise_note_count);
      sounds.noise_notes[sounds.noise_note_count++] = note;
      std::snprintf(s.name, sizeof s.name, "AY noise of %ssample %u", noise.modules[r.noise_note] != 0 ? "2: " : "",
                    noise.pt3_samples[r.noise_note] & 0x7Fu);
      // Played at C-5, whatever the note: no tone to tune.
      const int b = t.rendered_count++;
      t.rendered[b] = r;
      t.rendered_c5_cents[b] = cents_of(noise_note_rate);
      t.rendered_rate_cents[b] = 0;
      continue;
    }
    ChipSample& s = sounds.samples[sounds.sample_count++];
    s = ChipSample{};
    double rate = 0;
    std::uint32_t per_tone_cycle = 1;
    if (r.kind == RenderedKind::buzzer) {
      rate = generator_hz(r.buzzer.tone_period) * r.loop.length / r.loop.tone_cycles;
      s.kind = wave_buzzer;
      s.length = r.loop.length;
      s.buzzer = r.buzzer;
      s.loop = r.loop;
      per_tone_cycle = r.loop.length / r.loop.tone_cycles;
      // The envelope's cycles against the tone's.
      std::snprintf(s.name, sizeof s.name, "AY buzz %s %u:%u", shape_names[(r.buzzer.shape >> 1) & 3],
                    r.loop.envelope_cycles, r.loop.tone_cycles);
    } else {
      rate = generator_hz(r.tone_noise.tone_period) * r.tone_noise.per_tone_cycle;
      s.kind = wave_tone_noise;
      s.length = r.tone_noise.length;
      s.tone_noise = r.tone_noise;
      per_tone_cycle = r.tone_noise.per_tone_cycle;
      // The noise's shifts a tone cycle, as the note rendered has them.
      std::snprintf(s.name, sizeof s.name, "AY tone AND noise x%.2f",
                    static_cast<double>(r.tone_noise.tone_period) / r.tone_noise.noise_period);
    }
    // An octave down at a time until libmikmod reads it; the note played makes up for it.
    while (rate > highest_c5_speed) rate /= 2;
    s.c5_speed = static_cast<std::uint32_t>(std::lround(rate));
    const int b = t.rendered_count++;
    t.rendered[b] = r;
    t.rendered_c5_cents[b] = cents_of(s.c5_speed);
    t.rendered_rate_cents[b] = cents_of(per_tone_cycle);
  }
}

int find_rendered(const Tunings& t, const RenderedSound& sound) {
  for (int b = 0; b < t.rendered_count; ++b) {
    if (same_rendered(t.rendered[b], sound)) return b;
  }
  return -1;
}

int first_shape_sample(const Tunings& tunings, WaveKind wave) {
  return tunings.first_shape[wave == wave_saw_down ? 0 : wave == wave_saw_up ? 1 : 2];
}

void tune(double cents, double base, const double* offsets, int tunings, int first_sample, std::uint8_t& played,
          std::uint8_t& sample) {
  const double from_base = cents - base;
  const double nearest = std::round(from_base / cents_per_semitone);
  double best = 1e9;
  for (double semitones = nearest - 1; semitones <= nearest + 1; ++semitones) {
    const int note = middle_it_note + static_cast<int>(semitones);
    if (note < 0 || note >= it_notes) continue;
    // The offsets rise: the nearest lie around where this semitone's pitch
    // falls among them, and the first of equals wins as in a full search.
    const double x = from_base - semitones * cents_per_semitone;
    const int at = static_cast<int>(std::lower_bound(offsets, offsets + tunings, x) - offsets);
    for (int j = std::max(at - 2, 0); j < std::min(at + 2, tunings); ++j) {
      const double off = std::fabs(x - offsets[j]);
      if (off < best) {
        best = off;
        played = static_cast<std::uint8_t>(note);
        sample = static_cast<std::uint8_t>(first_sample + j);
      }
    }
  }
  if (best >= 1e9) {  // beyond IT's notes: the nearest end
    played = static_cast<std::uint8_t>(std::clamp(middle_it_note + static_cast<int>(nearest), 0, it_notes - 1));
    sample = static_cast<std::uint8_t>(first_sample);
  }
}

}  // namespace kestro::chip
