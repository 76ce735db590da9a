#include "chip/noise_note.h"

#include <cmath>

#include "chip/sound_analysis.h"

namespace kestro::chip {
namespace {

// From the render's ±1 to 8-bit values: a noise at level 15 swings ±0.5,
// which becomes ±96, the bank's square at the same level.
constexpr double value_scale = 192;

bool frame_heard(const VoiceFrame& f) { return f.amplitude != 0 && f.noise_on; }

// The first frame whose state an earlier frame had, as (begin, end): the
// frames begin..end−1 repeat from end on.
bool find_noise_loop(const Unrolled& u, int& begin, int& end) {
  for (int later = 1; later < curve_ticks; ++later) {
    for (int earlier = 0; earlier < later; ++earlier) {
      const VoiceSnapshot& a = u.states[earlier];
      const VoiceSnapshot& b = u.states[later];
      if (a.sample_position == b.sample_position && a.amplitude_slide == b.amplitude_slide &&
          a.noise_accumulator == b.noise_accumulator) {
        begin = earlier;
        end = later;
        return true;
      }
    }
  }
  return false;
}

// The voice frame that sample frame `f` plays.
int voice_frame(const NoiseNote& note, std::uint32_t f) {
  if (f < static_cast<std::uint32_t>(note.frame_count)) return static_cast<int>(f);
  if (!note.loops) return -1;
  const std::uint32_t loop = static_cast<std::uint32_t>(note.frame_count - note.loop_begin);
  return note.loop_begin + static_cast<int>((f - static_cast<std::uint32_t>(note.loop_begin)) % loop);
}

}  // namespace

bool make_noise_note(const Sound& sound, std::uint8_t noise_base, NoiseNote& note) {
  note = NoiseNote{};
  const Unrolled& u = sound.u;
  if (sound.kind != kind_noise) return false;
  int last_alive = -1;
  for (int n = 0; n < curve_ticks; ++n) {
    if (u.alive[n] > 0) last_alive = n;
  }
  int begin = 0, end = 0;
  const bool loops = find_noise_loop(u, begin, end);
  note.frame_count = loops ? end : last_alive + 1;
  note.loop_begin = loops ? begin : note.frame_count;
  note.loops = false;
  bool heard = false;
  for (int n = 0; n < note.frame_count; ++n) {
    const VoiceFrame& f = u.frames[n];
    // A tone follows the note, alone or beside the noise: rendered notes
    // (chip/rendered_note.h) carry such sounds.
    if (f.tone_on && f.amplitude != 0) return false;
    if (u.envelope_on && f.envelope_mode && (f.tone_on || f.noise_on)) return false;  // the envelope's level
    if (!frame_heard(f)) continue;
    note.level[n] = f.amplitude;
    note.period[n] = static_cast<std::uint8_t>((noise_base + f.noise_offset) & 0x1F);
    heard = true;
    if (n >= note.loop_begin) note.loops = true;  // the loop sounds: it is held
  }
  // A loop that is silent ends the sample.
  if (loops && !note.loops) note.frame_count = note.loop_begin;
  return heard;
}

bool same_noise_note(const NoiseNote& a, const NoiseNote& b) {
  if (a.frame_count != b.frame_count || a.loop_begin != b.loop_begin || a.loops != b.loops) return false;
  for (int n = 0; n < a.frame_count; ++n) {
    if (a.level[n] != b.level[n] || (a.level[n] != 0 && a.period[n] != b.period[n])) return false;
  }
  return true;
}

double noise_note_frames(const Sound& sound) {
  double frames = 0;
  for (int n = 0; n < curve_ticks; ++n) {
    if (frame_heard(sound.u.frames[n])) frames += sound.u.alive[n];
  }
  return frames;
}

NoiseNoteLoop noise_note_loop(const NoiseNote& note) {
  if (!note.loops) {
    const std::uint32_t sounding = static_cast<std::uint32_t>(note.frame_count) * noise_note_frame_values;
    return {sounding + noise_silent_tail, sounding};
  }
  const int loop = note.frame_count - note.loop_begin;
  const int repeats = (noise_loop_frames + loop - 1) / loop;
  const std::uint32_t begin = static_cast<std::uint32_t>(note.loop_begin) * noise_note_frame_values;
  return {begin + static_cast<std::uint32_t>(repeats * loop) * noise_note_frame_values, begin};
}

void start_noise_note(NoiseNoteRender& render, const NoiseNote& note) {
  render.note = &note;
  render.position = 0;
  start_channel_render(render.channel, 0, noise_note_rate);
}

void fill_noise_note(NoiseNoteRender& render, std::uint32_t count, std::int8_t* out) {
  const NoiseNote& note = *render.note;
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t f = render.position / noise_note_frame_values;
    const std::uint32_t within = render.position % noise_note_frame_values;
    const int n = voice_frame(note, f);
    if (n < 0 || note.level[n] == 0) {  // silence: the chip's output holds still
      out[done++] = 0;
      ++render.position;
      continue;
    }
    if (within == 0) {
      AyFrame frame;
      frame.r[r_noise_period] = note.period[n];
      frame.r[r_mixer] = 0x37;  // A's noise on, its tone off
      frame.r[r_volume] = note.level[n];
      enter_channel_frame(render.channel, frame);
    }
    constexpr std::uint32_t block = 256;
    float values[block];
    std::uint32_t take = noise_note_frame_values - within;
    if (take > count - done) take = count - done;
    if (take > block) take = block;
    render_channel_samples(render.channel, values, static_cast<int>(take));
    for (std::uint32_t k = 0; k < take; ++k) {
      const double v = std::round(values[k] * value_scale);
      out[done + k] = static_cast<std::int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
    }
    done += take;
    render.position += take;
  }
}

}  // namespace kestro::chip
