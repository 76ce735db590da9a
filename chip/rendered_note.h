// Rendered notes: a note whose sound no IT pitch and volume envelope can
// carry (a drum's ornament wider than the pitch envelope's ±16 semitones, a
// pitch curve longer than its 25 nodes, noise and tone taking turns in the
// first frames) plays a sample of its own: the note's frames from its start,
// as the player model gives them at channel volume 15, rendered by the AY
// model (chip/ay_render.h) at one IT tick a frame, and looped where the
// voice's state repeats (or silent where the chip is).
#pragma once

#include <cstdint>

#include "chip/ay_render.h"
#include "chip/envelope_fit.h"
#include "chip/pt3_player.h"

namespace kestro::chip {

struct Sound;
struct KeyUse;

// Values a second the rendered notes are made at (C5Speed where the note is
// C-5), and so values a frame: IT's 50 ticks a second.
inline constexpr int rendered_rate = 22050;
inline constexpr int rendered_frame_values = rendered_rate / 50;
// After frames that end silent, a short silence holds the loop.
inline constexpr std::uint32_t rendered_silent_tail = 64;

// One frame of the chip's channel as the note plays it.
struct RenderedFrame {
  std::uint16_t tone_period;  // 1..4095
  std::uint8_t noise_period;  // 0..31
  std::uint8_t level;         // 0..15
  bool tone_on, noise_on;
};

// A note's frames: 0..loop_end−1 played once, then frames loop_begin..
// loop_end−1 again and again, or silence after them where `ends_silent`.
struct RenderedNote {
  int frame_count;  // loop_end
  int loop_begin;
  bool ends_silent;
  int heard_frames;  // the longest the notes last (the curve's at most)
  RenderedFrame frames[curve_ticks];  // the chip's, also past loop_end
};

// The note's frames from the sound (its voice unrolled): as far as the
// voice's state first repeats, or the longest the key's notes last.
void make_rendered_note(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                        RenderedNote& rendered);

// Whether b's notes sound as a's sample played at `semitones` more: on
// every tick they last, each of the sample's frames heard there has b's
// level and mix of tone and noise, and its tone within 25 cents. A
// transposed sample runs faster or slower too, its frames drifting across
// the ticks: a sound that changes from frame to frame shares only where
// that keeps it alike (a semitone runs one frame ahead in 17).
bool same_up_to_transposition(const RenderedNote& a, const RenderedNote& b, int& semitones);

// The sample: its length in values and where its loop begins. The loop
// closes on a whole tone cycle where its frames hold one tone.
struct RenderedLoop {
  std::uint32_t length, loop_begin;
};
RenderedLoop rendered_loop(const RenderedNote& rendered);

// Renders the sample in order, a block at a time: start, then fill.
struct RenderedPlay {
  const RenderedNote* note;
  RenderedLoop loop;
  AyChannelRender channel;
  std::uint32_t position;  // values rendered
  bool fades;              // the frame being rendered is followed by silence
  bool rises;              // it follows silence
};
void start_rendered(RenderedPlay& play, const RenderedNote& rendered);
void fill_rendered(RenderedPlay& play, std::uint32_t count, std::int16_t* out);

}  // namespace kestro::chip
