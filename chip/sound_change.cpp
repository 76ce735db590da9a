#include "chip/sound_change.h"

#include <cmath>
#include <cstdlib>

#include "chip/ay_chip.h"
#include "chip/envelope_fit.h"

namespace kestro::chip {
namespace {

// The frames after a change that decide it: a curve's length, as the IT
// instruments follow a sound no further.
constexpr int scored_frames = curve_ticks;

// Whether two keys' envelopes sound alike: two repeating shapes with a
// period of their own (the envelope alone) at one pitch within a quarter
// tone, as a sawtooth and a triangle of half its period are; else the same
// shape and period.
bool envelopes_alike(const InstrumentKey& a, const InstrumentKey& b) {
  if (a.shape == b.shape && a.envelope_period == b.envelope_period) return true;
  if (a.envelope_period == 0 || b.envelope_period == 0 || !shape_repeats(a.shape) || !shape_repeats(b.shape))
    return false;
  const double cycles = envelope_divider(a.shape) * a.envelope_period / (envelope_divider(b.shape) * b.envelope_period);
  return std::fabs(std::log2(cycles)) < 1.0 / 24;
}

// How alike the IT's frame `b` of key `kb` sounds to the chip's frame `a`
// of key `ka`, 0..4: heard alike (tone, noise, and envelopes alike) a point,
// its level within an AY step a point, and its pitch two, as a wrong pitch
// is heard more than a step of level: a tone at the same ornament step and
// tone offset (within a period unit), or without a tone, envelopes alike
// where the envelope sounds. A silent frame of both scores all four.
int likeness(const VoiceFrame& a, const InstrumentKey& ka, const VoiceFrame& b, const InstrumentKey& kb) {
  const bool a_envelope = ka.envelope_on && a.envelope_mode;
  const bool b_envelope = kb.envelope_on && b.envelope_mode;
  const bool a_heard = a_envelope || (a.amplitude > 0 && (a.tone_on || a.noise_on));
  const bool b_heard = b_envelope || (b.amplitude > 0 && (b.tone_on || b.noise_on));
  if (!a_heard && !b_heard) return 4;
  if (a_heard != b_heard) return 0;
  const bool envelope_alike = a_envelope == b_envelope && (!a_envelope || envelopes_alike(ka, kb));
  int points = envelope_alike && a.tone_on == b.tone_on && a.noise_on == b.noise_on ? 1 : 0;
  if (a_envelope ? envelope_alike : !b_envelope && std::abs(a.amplitude - b.amplitude) <= 1) ++points;
  const bool pitch_alike = a.tone_on ? b.tone_on && a.ornament == b.ornament && std::abs(a.tone_offset - b.tone_offset) <= 1
                                     : !b.tone_on && envelope_alike;
  if (pitch_alike) points += 2;
  return points;
}

void move_on(VoiceTrack& track, const ModuleImage& image, int frame) {
  for (; track.frame < frame; ++track.frame) {
    step_voice(image, track.chip);
    step_voice(image, track.it);
  }
}

}  // namespace

void start_track(VoiceTrack& track, const ModuleImage& image, const InstrumentKey& key, std::uint8_t sample,
                 std::uint8_t ornament, int frame) {
  track.known = true;
  track.frame = frame;
  track.chip = start_voice(sample_ref(image, sample), ornament_ref(image, ornament));
  track.it = track.chip;
  track.chip_key = track.it_key = key;
  track.pending = false;
}

void change_sound(VoiceTrack& track, const ModuleImage& image, const InstrumentKey& key, std::uint8_t sample,
                  std::uint8_t ornament, bool ornament_restarts, int frame, bool verdict_wanted) {
  move_on(track, image, frame);
  track.chip.sample = sample_ref(image, sample);
  track.chip.ornament = ornament_ref(image, ornament);
  if (ornament_restarts) track.chip.ornament_position = 0;
  track.chip_key = key;
  track.pending = verdict_wanted;
  if (!verdict_wanted) return;
  track.restart = start_voice(track.chip.sample, track.chip.ornament);
  track.restart_key = key;
}

bool settle_change(VoiceTrack& track, const ModuleImage& image, int frame) {
  if (!track.pending) return false;
  track.pending = false;
  int kept = 0, restarted = 0;
  for (int n = 0; n < scored_frames && track.frame < frame; ++n, ++track.frame) {
    const VoiceFrame chip = step_voice(image, track.chip);
    const VoiceFrame itf = step_voice(image, track.it), rf = step_voice(image, track.restart);
    kept += likeness(chip, track.chip_key, itf, track.it_key);
    restarted += likeness(chip, track.chip_key, rf, track.restart_key);
  }
  const bool note = restarted > kept;
  if (note) {
    track.it = track.restart;
    track.it_key = track.restart_key;
  }
  move_on(track, image, frame);
  return note;
}

}  // namespace kestro::chip
