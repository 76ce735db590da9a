// The measurement that listens: the chip's channel rendered from the recorded
// registers by the project's AY model (ay_model.h, chip/ay_render.h) against the IT channel rendered alone (chip_render.h),
// tick by tick, as spectra (tick_bands.h) and levels.
//
// A tick where the chip sounds (ay_facts.h: heard) is a hit when
//   - the IT sounds (its tick at it_silent_db or louder, figures.h),
//   - the two spectra agree: cosine at least listen_cosine, and
//   - the levels agree within listen_level_db, once the IT's levels are moved
//     by one gain for the whole module: the median over the module's ticks
//     where both sound of IT dB minus chip dB. (An IT module's loudness is
//     the writer's choice; what must follow the chip is how it moves.)
// Hits are counted pooled and by what the chip does in the tick.
//
// Two renderings bound the figure. Its ceiling is the chip against itself
// from another start state: the tone, noise and envelope counters of a real
// chip start wherever they stand, which matters where two of them meet (a
// tone under the envelope: which half of the envelope's waveform the tone
// lets through). Each tone's flip-flop starts either way with even odds, so
// the ceiling is the mean of the two (render_chip_channel_other_start). Its
// floor is the IT module with every
// instrument's envelopes switched off (it_envelopes.h).
#pragma once

#include <array>
#include <vector>

#include "measure/ay_facts.h"
#include "measure/ay_frames.h"
#include "measure/figures.h"
#include "measure/tick_bands.h"

namespace kestro::measure {

constexpr double listen_cosine = 0.7;
constexpr double listen_level_db = 6;

// What the chip's channel does in a tick where it is heard.
enum class ChipDoing {
  plain_tone,           // tone alone, fixed volume
  tone_with_noise,      // tone and noise, fixed volume
  noise_alone,          // noise, fixed volume
  tone_under_envelope,  // tone (noise or not) at the envelope's level
  envelope_alone,       // the envelope's waveform, tone and noise off
  noise_under_envelope, // noise without tone at the envelope's level: pooled only
};
constexpr int chip_doings = 6;
ChipDoing chip_doing(const ChannelFacts& f);  // f.heard

// One channel tick compared.
struct TickComparison {
  bool chip_heard = false;
  ChipDoing doing = ChipDoing::plain_tone;
  bool it_sounds = false;
  float cosine = 0;
  float chip_db = 0, it_db = 0;
};

// The chip's side of one channel's ticks: what it does, its level and its
// spectrum where it is heard; `chip` holds facts.size() ticks of
// tick_samples each (ay_model.h), or is padded with silence where it ends.
struct ChipTick {
  bool heard = false;
  ChipDoing doing = ChipDoing::plain_tone;
  float db = 0;
  TickSpectrum spectrum;
};
std::vector<ChipTick> chip_ticks(const std::vector<ChannelFacts>& facts, const std::vector<float>& chip);

// One channel's ticks compared with a rendering `it` of the same channel,
// appended to `out`; `it` too is padded with silence where it ends.
void compare_channel(const std::vector<ChipTick>& chip, const std::vector<float>& it,
                     std::vector<TickComparison>& out);

struct ListenFigures {
  Tally pooled;                               // of the ticks where the chip is heard
  std::array<Tally, chip_doings> by_doing;
  Tally it_silent;                            // of the same ticks: the IT silent
  double gain_db = 0;                         // the module's (0 pooled)
};

// The figures of one module's compared ticks (all its channels), with the
// module's one gain.
ListenFigures listen_figures(const std::vector<TickComparison>& ticks);
void add_listen(ListenFigures& to, const ListenFigures& from);

// Channel `channel` of the chip rendered as ay_model.h does, from another
// start state of its counters: the noise register and the envelope stand
// elsewhere, and each tone plays in the phase of the model's own start or,
// `tone_inverted`, in the opposite one. (Where a tone's period falls, the
// model, like the chip, ends its half period at once, so two starts end up in
// phase or half a period apart.)
std::vector<float> render_chip_channel_other_start(const AyRecording& recording, int channel, bool tone_inverted);

}  // namespace kestro::measure
