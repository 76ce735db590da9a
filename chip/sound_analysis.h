// Sound analysis: what a key's sound does frame by frame from a note's start,
// whatever the note, as the player model plays its sample and ornament
// (chip/pt3_player.h): what it mostly is (tone, noise or the envelope alone),
// where its state loops, the frames that count for its pitch, and the volume
// envelope that follows its levels.
#pragma once

#include <cstdint>

#include "base/volume_table.h"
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
// its note; `module` is the key's (song_walk.h).
bool silenced_by_envelope(const ModuleImage& image, SoundTraitsCache& cache, const ChannelState& ch,
                          std::uint8_t shape, std::uint16_t envelope_base, std::uint8_t module);

// The key's sound over all the notes of `use`, frames weighed by the notes
// still sounding.
void analyse_sound(const ModuleImage& image, const KeyUse& use, Sound& sound);

// The envelope period the key's notes mostly go with: that of its most
// played note.
double common_envelope_period(const KeyUse& use);

// The levels of a key's notes: the volume envelope's value for each
// amplitude and under the envelope, and the IT volume each PT3 channel volume
// is written as for the key's notes. The IT plays their product, the chip
// VolumeTable[volume][amplitude] (or the envelope's level whatever the
// volume), which is no product: at volume 8, amplitude 8 the chip plays level
// 4, 9 dB above the AY levels of the two multiplied.
struct KeyLevels {
  double amplitude_value[16];  // 0..64; 0: silent
  double envelope_value;       // under the envelope
  VolumeTable columns;         // IT volume of PT3 volume 0..15; 15 is always 64
};

// The levels of `/s` without `/v`: amplitude and volume fitted together to
// the chip's level at the volumes the notes sound at (`volume_frames`, frames
// by channel volume), in dB, least squares; where every such volume leaves an
// amplitude silent on the chip, it is silent.
KeyLevels fit_levels(const Unrolled& u, const std::uint32_t* volume_frames, const TuningChoice& tuning);
// The levels with the user's volume table (`/v`): amplitudes 3 dB a step,
// the envelope's level 64, and the table's own columns.
KeyLevels table_levels(const VolumeTable& volumes);

// The instrument's volume envelope: the sound's levels tick by tick.
ChipEnvelope volume_envelope(const Unrolled& u, double envelope_period, const KeyLevels& levels);

}  // namespace kestro::chip
