// Note ranges and instruments: a key's notes split into ranges where one
// pitch envelope cannot serve them all, and the IT instrument of each range,
// with its pitch envelope and the played note and sample of every note.
#pragma once

#include <cstdint>

#include "chip/chip_sounds.h"
#include "chip/pt3_player.h"
#include "chip/sample_bank.h"
#include "chip/song_walk.h"
#include "chip/sound_analysis.h"

namespace kestro::chip {

inline constexpr int max_splits = 8;  // the most note ranges one key is split into

// A key's notes in 1..max_splits ranges, and how far each choice leaves the
// notes' pitch curves from the range's shared one.
struct KeySplit {
  double error[max_splits + 1];                         // by number of ranges
  std::uint8_t first_note[max_splits + 1][max_splits];  // where ranges 2.. begin
  int most_groups;                                      // distinct notes, at most max_splits
  double scale;                                         // notes × frames: the error's unit
};

void split_key(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, KeySplit& split);

// Gives up to `spare` more ranges to the kept keys whose notes lie farthest
// apart: one more note range at a time, where it brings the pitch curves
// closest. `groups` holds the ranges of each key (1 to start with).
void add_note_ranges(const KeySplit* splits, const bool* kept, int key_count, int spare, int* groups);

// The notes low..high of range `g` of `groups`.
void range_notes(const KeySplit& split, int groups, int g, int& low, int& high);

void name_instrument(ChipInstrument& instrument, const InstrumentKey& key, int low, int high, bool whole_range);
// An extra instrument's name: the first key whose rendered notes it plays,
// and how many keys in all.
void name_rendered_instrument(ChipInstrument& instrument, const InstrumentKey& key, int keys);

// Whether a note of the key sounds mostly as a sound that is rendered into a
// sample of its own, which, and the frames it sounds so (the key's frames of
// that sound shared out by the note's count): a buzzer (the tone under a
// repeating envelope heard as a sound), or tone with noise at a fixed level,
// at the ratio most of those frames have.
bool note_rendered(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                   RenderedSound& rendered, double& frames);

// The frames a note of the key wins rendered (chip/rendered_note.h): those
// the IT envelopes cannot follow (its tone more than 25 cents from what the
// note's own pitch envelope, fitted as an instrument's is, and its tuning
// play; before the sound's loop, frames whose mix of tone and noise the
// instrument's one waveform does not have), weighed by the notes sounding
// there. For a sound that sound_may_render accepts.
// Whether a key's notes may win frames rendered: not a sound under the
// hardware envelope (chip/buzzer.h) or one mostly of tone with noise (a
// sound held, not a curve: chip/tone_noise.h).
bool sound_may_render(const Sound& sound);
// `memo` keeps the last pitch envelope fitted: a key's notes whose curves lie
// within a few cents of it take it again (clear `valid` for each key).
struct PitchFitMemo {
  bool valid;
  double pitch[curve_ticks];   // half-semitones
  double fitted[curve_ticks];  // cents
};
double rendered_note_wins(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int note,
                          PitchFitMemo& memo);

// An instrument of rendered notes: `sample` (1-based, 0 where the note is
// not rendered here) and `played` for each player note; the notes between
// play the nearest rendered one transposed. No pitch envelope, and a flat
// volume envelope: the samples hold the levels.
void rendered_instrument(const std::uint8_t* played, const std::uint8_t* sample, ChipInstrument& instrument);

// The instrument of a sound whose notes all play its noise note, sample
// `sample` (1-based), at C-5: the sample holds the levels and the noise's
// periods, so both envelopes stand still.
void noise_note_instrument(int sample, ChipInstrument& instrument);

// The instrument for the notes of `use` (those of one range): its pitch
// envelope and the tuning of every note, by the kind of the sound.
void derive_instrument(const TuningChoice& tuning, const Tunings& tunings, const Sound& sound, const KeyUse& use,
                       ChipInstrument& instrument);

}  // namespace kestro::chip
