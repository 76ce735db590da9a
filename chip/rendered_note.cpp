#include "chip/rendered_note.h"

#include <algorithm>
#include <cmath>

#include "chip/song_walk.h"
#include "chip/sound_analysis.h"

namespace kestro::chip {
namespace {

// From the render's ±0.5 of a level's swing to 16-bit values: the bank's
// 8-bit square swings ±96 at level 15.
constexpr double value_scale = 192 * 256;
// A loop holding noise repeats its stretch of the noise register; one of
// fewer frames than this is played as several register loops, so that it
// does not buzz at the loop's rate.
constexpr int least_noise_loop_frames = 8;
// How far a transposed note's tone may lie from the chip's, and the least
// share of a tick a sample's frame must fill to count as heard there: a
// transposed sample runs faster or slower (6 % a semitone), so its frames
// drift across the ticks.
constexpr double transposition_cents = 25;
constexpr double least_heard_share = 0.1;
// The farthest a shared sample is transposed: two octaves.
constexpr int most_semitones = 24;
// Frames rendered past the longest note the walk saw end, where the voice
// does not loop: the song's last note is not among them.
constexpr int least_frames_past_longest = 16;
// The values over which a sound fades out before a silent frame, or in after one.
constexpr std::uint32_t fade_values = 8;
// A generator's next event where it does not run.
constexpr double never = 1e300;

bool same_state(const VoiceSnapshot& a, const VoiceSnapshot& b) {
  return a.sample_position == b.sample_position && a.ornament_position == b.ornament_position &&
         a.tone_accumulator == b.tone_accumulator && a.amplitude_slide == b.amplitude_slide &&
         a.noise_accumulator == b.noise_accumulator;
}

bool tone_heard(const RenderedFrame& f) { return f.tone_on && f.tone_period >= lowest_heard_period; }
bool frame_silent(const RenderedFrame& f) { return f.level == 0 || (!tone_heard(f) && !f.noise_on); }

// The longest the key's notes last, in frames (the curve's at most).
int longest_note(const KeyUse& use) {
  for (int n = lasting_ticks; n > 0; --n) {
    if (use.lasting[n] != 0) return n;
  }
  return curve_ticks;  // no note counted: as long as the curve
}

// The loop's frames hold one tone and no noise: it closes on whole cycles.
bool one_tone_loop(const RenderedNote& r) {
  const RenderedFrame& first = r.frames[r.loop_begin];
  if (!tone_heard(first)) return false;
  for (int n = r.loop_begin; n < r.frame_count; ++n) {
    const RenderedFrame& f = r.frames[n];
    if (!tone_heard(f) || f.noise_on || f.tone_period != first.tone_period || f.level != first.level) return false;
  }
  return true;
}

AyFrame registers_of(const RenderedFrame& f) {
  AyFrame frame;
  frame.r[0] = static_cast<std::uint8_t>(f.tone_period & 0xFF);
  frame.r[1] = static_cast<std::uint8_t>(f.tone_period >> 8 & 15);
  frame.r[r_noise_period] = f.noise_period;
  frame.r[r_mixer] = static_cast<std::uint8_t>(0x3F & ~((f.tone_on ? 1 : 0) | (f.noise_on ? 8 : 0)));
  frame.r[r_volume] = f.level;
  return frame;
}

// The frame the sample plays at frame `m` of its own.
RenderedFrame sample_frame(const RenderedNote& r, int m) {
  if (m >= r.frame_count) m = r.loop_begin + (m - r.loop_begin) % (r.frame_count - r.loop_begin);
  if (r.ends_silent && m >= r.loop_begin) return RenderedFrame{1, 0, 0, false, false};
  return r.frames[m];
}

// Whether a sample's frame, played `semitones` up, sounds as the chip's.
bool sounds_alike(const RenderedFrame& played, const RenderedFrame& chip, int semitones) {
  const bool silent = frame_silent(played);
  if (silent || frame_silent(chip)) return silent == frame_silent(chip);
  if (played.level != chip.level || tone_heard(played) != tone_heard(chip) || played.noise_on != chip.noise_on)
    return false;
  if (played.noise_on && played.noise_period != chip.noise_period) return false;
  if (!tone_heard(played)) return true;
  const double cents = 1200 * std::log2(static_cast<double>(played.tone_period) / chip.tone_period);
  return std::fabs(cents - 100 * semitones) <= transposition_cents;
}

}  // namespace

void make_rendered_note(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                        RenderedNote& r) {
  r = RenderedNote{};
  std::uint8_t noise = 0;  // channel B's noise base taken as 0, as the noise instruments take it
  for (int n = 0; n < curve_ticks; ++n) {
    const VoiceFrame& f = sound.u.frames[n];
    if (f.sets_noise) noise = static_cast<std::uint8_t>(f.noise_offset & 0x1F);
    r.frames[n] = RenderedFrame{static_cast<std::uint16_t>(frame_tone_period(tuning, note, f)),
                                noise, volume_level(tuning, 15, f.amplitude), f.tone_on, f.noise_on};
  }
  // Where the voice's state first repeats.
  int begin = -1, end = curve_ticks;
  for (int later = 1; later < curve_ticks && begin < 0; ++later) {
    for (int earlier = 0; earlier < later; ++earlier) {
      if (same_state(sound.u.states[earlier], sound.u.states[later])) {
        begin = earlier;
        end = later;
        break;
      }
    }
  }
  const int longest = std::max(1, longest_note(use));
  r.heard_frames = std::min(longest, curve_ticks);
  if (begin < 0) {
    // No loop within the curve: the frames as far as the longest note (a
    // note the walk saw end; the song's last may go on), its last held.
    end = std::min(longest + least_frames_past_longest, curve_ticks);
    begin = end - 1;
  }
  r.frame_count = end;
  r.loop_begin = begin;
  r.ends_silent = true;
  bool noise_in_loop = false;
  for (int n = begin; n < end; ++n) {
    r.ends_silent &= frame_silent(r.frames[n]);
    noise_in_loop |= r.frames[n].noise_on && r.frames[n].level != 0;
  }
  if (noise_in_loop && !r.ends_silent) {
    const int period = end - begin;
    while (r.frame_count - begin < least_noise_loop_frames && r.frame_count + period <= curve_ticks) {
      for (int n = 0; n < period; ++n) r.frames[r.frame_count + n] = r.frames[begin + n];
      r.frame_count += period;
    }
  }
}

bool same_up_to_transposition(const RenderedNote& a, const RenderedNote& b, int& semitones) {
  semitones = 0;
  int n = 0;
  while (n < b.heard_frames && !(tone_heard(b.frames[n]) && tone_heard(a.frames[n]) && b.frames[n].level != 0)) ++n;
  if (n < b.heard_frames) {
    semitones = static_cast<int>(
        std::lround(12 * std::log2(static_cast<double>(a.frames[n].tone_period) / b.frames[n].tone_period)));
  }
  // Tick by tick, as the sample plays at its transposition's pace: every
  // frame of it a tick hears must sound as the chip's frame does.
  if (std::abs(semitones) > most_semitones) return false;
  const double pace = std::exp2(semitones / 12.0);
  for (n = 0; n < b.heard_frames; ++n) {
    const double from = n * pace, to = (n + 1) * pace;
    for (int m = static_cast<int>(from); m < to; ++m) {
      if ((std::min<double>(m + 1, to) - std::max<double>(m, from)) / pace < least_heard_share) continue;
      if (!sounds_alike(sample_frame(a, m), b.frames[n], semitones)) return false;
    }
  }
  return true;
}

RenderedLoop rendered_loop(const RenderedNote& r) {
  const auto v = static_cast<std::uint32_t>(rendered_frame_values);
  if (r.ends_silent) {
    const std::uint32_t begin = static_cast<std::uint32_t>(r.loop_begin) * v;
    return RenderedLoop{begin + rendered_silent_tail, begin};
  }
  const std::uint32_t begin = static_cast<std::uint32_t>(r.loop_begin) * v;
  std::uint32_t loop_values = static_cast<std::uint32_t>(r.frame_count - r.loop_begin) * v;
  if (one_tone_loop(r)) {
    // Whole tone cycles, the nearest to the loop's frames: no click where it closes.
    const double cycle_values = generator_cycles * r.frames[r.loop_begin].tone_period * rendered_rate / ay_clock;
    const double cycles = std::max(1.0, std::round(loop_values / cycle_values));
    loop_values = static_cast<std::uint32_t>(std::lround(cycles * cycle_values));
  }
  return RenderedLoop{begin + loop_values, begin};
}

void start_rendered(RenderedPlay& play, const RenderedNote& rendered) {
  play.note = &rendered;
  play.loop = rendered_loop(rendered);
  start_channel_render(play.channel, 0, rendered_rate);
  play.position = 0;
}

void fill_rendered(RenderedPlay& play, std::uint32_t count, std::int16_t* out) {
  const RenderedNote& r = *play.note;
  const auto v = static_cast<std::uint32_t>(rendered_frame_values);
  const auto loop_frames = static_cast<std::uint32_t>(r.frame_count - r.loop_begin);
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t p = play.position;
    if (r.ends_silent && p >= play.loop.loop_begin) {
      out[done++] = 0;
      ++play.position;
      continue;
    }
    const std::uint32_t frame = p / v;
    if (p % v == 0) {
      // Past the frames, the loop's frames again (as far as its closing tone cycle).
      const auto frame_played = [&](std::uint32_t f) {
        return f < static_cast<std::uint32_t>(r.frame_count) ? f : r.loop_begin + (f - r.frame_count) % loop_frames;
      };
      const std::uint32_t n = frame_played(frame);
      enter_channel_frame(play.channel, registers_of(r.frames[n]));
      // A sound that starts or stops beside a silent frame fades in or out
      // over a few values, so that a player's interpolation, which reads a
      // few values ahead and behind, does not ring into the silent tick.
      const std::uint32_t next = n + 1 < static_cast<std::uint32_t>(r.frame_count) ? n + 1 : r.loop_begin;
      const bool sounds = !frame_silent(r.frames[n]);
      play.fades = sounds && (frame_silent(r.frames[next]) ||
                              (r.ends_silent && next >= static_cast<std::uint32_t>(r.loop_begin)));
      play.rises = sounds && frame > 0 && frame_silent(r.frames[frame_played(frame - 1)]);
      // No envelope here, and a generator that is off need not run: its
      // events would only cost time (the noise register runs on when it
      // is on again, as random as before).
      AyChannelRender& c = play.channel;
      c.envelope_step = c.envelope_due = never;
      if (c.noise_off) c.noise_due = never;
      if (c.tone_off) c.tone_due = never;
    }
    constexpr std::uint32_t block = 256;
    float values[block];
    const std::uint32_t n = std::min({block, count - done, v - p % v});
    render_channel_samples(play.channel, values, static_cast<int>(n));
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t left = v - (p % v + k);
      double fade = play.fades && left <= fade_values ? (left - 0.5) / fade_values : 1;
      if (play.rises && p % v + k < fade_values) fade *= (p % v + k + 0.5) / fade_values;
      const double value = values[k] * value_scale * fade;
      out[done + k] = static_cast<std::int16_t>(value <= -32768 ? -32768 : value >= 32767 ? 32767 : std::floor(value + 0.5));
    }
    done += n;
    play.position += n;
  }
}

}  // namespace kestro::chip
