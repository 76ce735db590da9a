#include "chip/sample_bank.h"

#include <algorithm>
#include <cstdio>

namespace kestro::chip {
namespace {

constexpr double tone_spacing = cents_per_semitone / tone_tunings;
constexpr double shape_spacing = cents_per_semitone / shape_tunings;
// libmikmod refuses a sample whose C5Speed is above 0x7FFFF.
constexpr double highest_c5_speed = 0x7FFFF;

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

void add_buzzers(const BuzzerRatio* ratios, int count, Tunings& t, ChipSounds& sounds) {
  static constexpr const char* shape_names[4] = {"saw down", "triangle", "saw up", "triangle up"};  // 8, 10, 12, 14
  t.first_buzzer = sounds.sample_count + 1;
  t.buzzer_count = 0;
  for (int i = 0; i < count && t.buzzer_count < max_buzzers; ++i) {
    const BuzzerRatio& r = ratios[i];
    BuzzerLoop loop{};
    if (!buzzer_loop(r, loop)) continue;
    // An octave down at a time until libmikmod reads it; the note played makes up for it.
    double rate = generator_hz(r.tone_period) * loop.length / loop.tone_cycles;
    while (rate > highest_c5_speed) rate /= 2;
    ChipSample& s = sounds.samples[sounds.sample_count++];
    s = ChipSample{};
    s.kind = wave_buzzer;
    s.c5_speed = static_cast<std::uint32_t>(std::lround(rate));
    s.length = loop.length;
    s.buzzer = r;
    s.loop = loop;
    // The envelope's cycles against the tone's.
    std::snprintf(s.name, sizeof s.name, "AY buzz %s %u:%u", shape_names[(r.shape >> 1) & 3], loop.envelope_cycles,
                  loop.tone_cycles);
    const int b = t.buzzer_count++;
    t.buzzers[b] = loop;
    t.buzzer_shape[b] = r.shape;
    t.buzzer_c5_cents[b] = cents_of(s.c5_speed);
    t.buzzer_rate_cents[b] = cents_of(static_cast<double>(loop.length) / loop.tone_cycles);
  }
}

void add_noise_notes(const NoiseNote* notes, const std::uint8_t* pt3_samples, const std::uint8_t* modules, int count,
                     Tunings& t, ChipSounds& sounds) {
  t.first_noise_note = sounds.sample_count + 1;
  t.noise_note_count = 0;
  sounds.noise_note_count = 0;
  for (int i = 0; i < count && sounds.sample_count < max_chip_samples; ++i) {
    const int n = sounds.noise_note_count++;
    sounds.noise_notes[n] = notes[i];
    const NoiseNoteLoop loop = noise_note_loop(notes[i]);
    ChipSample& s = sounds.samples[sounds.sample_count++];
    s = ChipSample{};
    s.kind = wave_noise_note;
    s.c5_speed = noise_note_rate;
    s.length = loop.length;
    s.loop_begin = loop.loop_begin;
    s.noise_note = static_cast<std::uint8_t>(n);
    std::snprintf(s.name, sizeof s.name, "AY noise of %ssample %u", modules[i] != 0 ? "2: " : "",
                  pt3_samples[i] & 0x7Fu);
    ++t.noise_note_count;
  }
}

int find_buzzer(const Tunings& t, const BuzzerRatio& ratio) {
  BuzzerLoop loop{};
  if (!buzzer_loop(ratio, loop)) return -1;
  for (int b = 0; b < t.buzzer_count; ++b) {
    if (same_buzzer(t.buzzer_shape[b], t.buzzers[b], ratio.shape, loop)) return b;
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
    played = static_cast<std::uint8_t>(std::clamp(middle_it_note + static_cast<int>(nearest), 0, it_notes - 1));
    sample = static_cast<std::uint8_t>(first_sample);
  }
}

}  // namespace kestro::chip
