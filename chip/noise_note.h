// Noise notes: a sound that is the noise alone (no tone of its own, no
// envelope) plays a sample of its own, its frames from the note's start
// rendered by the AY model (chip/ay_render.h) at their levels and noise
// periods. A sound with a frame of the tone (alone or beside the noise, a
// hi-hat's first) is left to the rendered notes (chip/rendered_note.h): the
// tone's pitch follows the note.
//
// Why not the bank's noise sample under a volume envelope: libopenmpt moves
// an IT volume envelope from one tick's value to the next across the tick,
// so a level that falls by more than some 5 dB a frame (a hi-hat, a snare)
// sounds louder than the chip's, which steps at the frame; and the noise's
// periods would move as a pitch envelope in half-semitones. A noise's sound
// does not depend on the note (its period is the sample's noise offsets),
// so one sample serves all of a sound's notes, at C-5.
//
// The sample holds the frames up to where the voice's state (sample line,
// amplitude slide, noise accumulation) repeats, then the loop's frames over
// and over for at least a second: the noise register runs on through them,
// so the IT's loop does not repeat a short stretch of noise (a looped single
// frame would buzz at 50 Hz). A loop whose frames are all silent ends the
// sample in a short silence.
#pragma once

#include <cstdint>

#include "chip/ay_render.h"
#include "chip/envelope_fit.h"

namespace kestro::chip {

struct Sound;

// Values a second of a noise note (its C5Speed, played at C-5), and so
// values a frame at IT's 50 ticks a second.
inline constexpr int noise_note_rate = 44100;
inline constexpr std::uint32_t noise_note_frame_values = noise_note_rate / 50;
// The shortest stretch of the loop's frames held in the sample: a second.
inline constexpr int noise_loop_frames = 50;
inline constexpr std::uint32_t noise_silent_tail = 64;

struct NoiseNote {
  int frame_count;  // the voice's frames 0..frame_count−1 described
  int loop_begin;   // frames loop_begin..frame_count−1 repeat, where `loops`
  bool loops;
  std::uint8_t level[curve_ticks];   // the AY level at channel volume 15, 0 for silence
  std::uint8_t period[curve_ticks];  // the noise period 0..31: noise base and offset
};

// The noise note of a sound that is the noise alone over every frame its
// notes play (no frame with the tone, none at the envelope's level);
// false for any other sound.
// `noise_base` is channel B's, added to the sample's noise offsets.
bool make_noise_note(const Sound& sound, std::uint8_t noise_base, NoiseNote& note);

// Whether two noise notes give one sample (another ornament, say).
bool same_noise_note(const NoiseNote& a, const NoiseNote& b);

// The frames a noise note plays over the sound's notes: the frames where the
// noise sounds, weighed by the notes still sounding (what the sample ranking
// of the chip sounds compares).
double noise_note_frames(const Sound& sound);

// The sample's length in values and where its loop begins.
struct NoiseNoteLoop {
  std::uint32_t length, loop_begin;
};
NoiseNoteLoop noise_note_loop(const NoiseNote& note);

// Renders the sample in order, a block at a time: start, then fill.
struct NoiseNoteRender {
  const NoiseNote* note;
  AyChannelRender channel;
  std::uint32_t position;  // values rendered
};
void start_noise_note(NoiseNoteRender& render, const NoiseNote& note);
void fill_noise_note(NoiseNoteRender& render, std::uint32_t count, std::int8_t* out);

}  // namespace kestro::chip
