// Sound analysis: what a key's sound does frame by frame from a note's start,
// whatever the note, as the player model plays its sample and ornament
// (chip/pt3_player.h): what it mostly is (tone, noise or the envelope alone),
// where its state loops, the frames that count for its pitch, and the volume
// envelope that follows its levels.
#pragma once

#include <cstdint>

#include "chip/ay_chip.h"
#include "chip/envelope_fit.h"
#include "chip/pt3_player.h"
#include "chip/song_walk.h"
#include "pt3/module_image.h"

namespace kestro::chip {

enum SoundKind : std::uint8_t { kind_tone, kind_noise, kind_envelope };

struct VoiceSnapshot {
  std::uint8_t sample_position, ornament_position;
  std::int16_t tone_accumulator;
  std::int8_t amplitude_slide;
  std::uint8_t noise_accumulator;
  std::int8_t envelope_accumulator;
};

// A key's voice played for curve_ticks frames.
struct Unrolled {
  VoiceFrame frames[curve_ticks];
  VoiceSnapshot states[curve_ticks];  // at each frame's start
  double alive[curve_ticks];          // notes still sounding at each frame
  bool envelope_on;
  std::uint8_t shape;
};

struct Sound {
  Unrolled u;
  SoundKind kind;
  double frame_weight[curve_ticks];  // notes sounding at each frame, where the frame counts for pitch
  Curve curve;                       // length, loop and weights of the pitch curve
};

// What a sound is made of, its notes weighed alike, learnt once for each
// sample, ornament and shape: whether it is mostly the envelope alone, and
// whether its heard frames mostly take the envelope's level (the others a
// fixed one).
struct SoundTraits {
  bool alone;
  bool gated;
};

struct SoundTraitsCache {
  int count;
  InstrumentKey keys[max_keys];
  SoundTraits traits[max_keys];
  Unrolled scratch;
};

// Whether a key's sound is mostly the envelope alone (no tone, no noise).
bool envelope_alone(const ModuleImage& image, SoundTraitsCache& cache, const InstrumentKey& key);

// Whether the channel's sound falls silent under an envelope written during
// its note.
bool silenced_by_envelope(const ModuleImage& image, SoundTraitsCache& cache, const ChannelState& ch,
                          std::uint8_t shape, std::uint16_t envelope_base);

// The key's sound over all the notes of `use`, frames weighed by the notes
// still sounding.
void analyse_sound(const ModuleImage& image, const KeyUse& use, Sound& sound);

// The envelope period the key's notes mostly go with: that of its most
// played note.
double common_envelope_period(const KeyUse& use);

// The instrument's volume envelope: the sound's levels tick by tick.
ChipEnvelope volume_envelope(const Unrolled& u, double envelope_period);

}  // namespace kestro::chip
