#include "measure/ay_model.h"

#include <algorithm>
#include <array>

#include "measure/ay_facts.h"

namespace kestro::measure {
namespace {

// The DAC's 16 levels as amplitudes, level 15 = 1 (measurement A of a
// Spectrum 128's AY-3-8912).
constexpr std::array<double, 16> dac = {0,      0.0105, 0.0154, 0.0216, 0.0314, 0.0461, 0.0635, 0.1061,
                                        0.1319, 0.2163, 0.2973, 0.3908, 0.5129, 0.6371, 0.8186, 1};

constexpr double dac_mean = [] {
  double sum = 0;
  for (const double level : dac) sum += level;
  return sum / 16;
}();

struct Envelope {
  int shape = 0;
  int ramp = 0;  // ramps completed since the restart
  int step = 0;  // 0..15 within the ramp

  bool attack() const { return shape & 4; }
  bool alternate() const { return shape & 2; }
  bool hold() const { return shape & 1; }
  bool repeats() const { return (shape & 8) && !hold(); }

  int level() const {
    if (ramp > 0 && !repeats()) {
      // One-shot shapes: 0-7 end at 0; 9, 11, 13, 15 end where the first
      // ramp ended, flipped by Alternate.
      if (!(shape & 8)) return 0;
      const bool ended_high = attack() != alternate();
      return ended_high ? 15 : 0;
    }
    const bool rising = attack() != (alternate() && ramp % 2 == 1);
    return rising ? step : 15 - step;
  }
  void advance() {
    if (ramp > 0 && !repeats()) return;
    if (++step == 16) {
      step = 0;
      ++ramp;
    }
  }
};

}  // namespace

std::vector<float> render_ay_channel(const AyRecording& recording, int channel, int sample_rate,
                                     int samples_per_frame) {
  std::vector<float> out;
  out.reserve(recording.frames.size() * static_cast<std::size_t>(samples_per_frame));
  const double cycles_per_sample = ay_clock_hz / sample_rate;
  bool tone_out = false;
  std::uint32_t noise_register = 1;
  double tone_due = 0, noise_due = 0, envelope_due = 0;  // cycles to the next event
  Envelope envelope;

  for (const AyFrame& frame : recording.frames) {
    const auto reg = [&](int r) { return static_cast<int>(frame.r[static_cast<std::size_t>(r)]); };
    const double tone_half = 8.0 * std::max(reg(2 * channel) + 256 * (reg(2 * channel + 1) & 15), 1);
    const double noise_shift = 16.0 * std::max(reg(6) & 31, 1);
    const double envelope_step = 16.0 * std::max(reg(11) + 256 * reg(12), 1);
    // A tone above 20 kHz is heard as its mean: as if it were off.
    const bool tone_off = (reg(7) & (1 << channel)) || ay_clock_hz / (2 * tone_half) > highest_heard_hz;
    const bool noise_off = reg(7) & (8 << channel);
    const bool from_envelope = reg(8 + channel) & 0x10;
    const int fixed_level = reg(8 + channel) & 15;
    if (frame.r13_written) {
      envelope = Envelope{reg(13) & 15};
      envelope_due = envelope_step;
    }
    tone_due = std::min(tone_due, tone_half);  // a shorter period takes effect at once
    noise_due = std::min(noise_due, noise_shift);
    envelope_due = std::min(envelope_due, envelope_step);

    // What the coupling capacitor passes: a tone or noise swings around the
    // middle of its level; the envelope alone, repeating fast enough to be
    // heard, around the mean of the DAC's levels; anything else is a constant
    // level, or a slow drift of one: nothing.
    const bool carrier = !tone_off || !noise_off;
    const bool envelope_alone = !carrier && from_envelope && (reg(13) & 15) >= 8 && !(reg(13) & 1) &&
                                ay_clock_hz / (16 * envelope_step) >= lowest_buzz_hz;
    for (int i = 0; i < samples_per_frame; ++i) {
      double left = cycles_per_sample, sum = 0;
      while (left > 0) {
        const double span = std::min({left, tone_due, noise_due, envelope_due});
        const double level = dac[static_cast<std::size_t>(from_envelope ? envelope.level() : fixed_level)];
        const bool gate = (tone_out || tone_off) && ((noise_register & 1) || noise_off);
        if (carrier) sum += span * level * (gate ? 0.5 : -0.5);
        else if (envelope_alone) sum += span * (level - dac_mean);
        left -= span;
        tone_due -= span;
        noise_due -= span;
        envelope_due -= span;
        if (tone_due <= 0) {
          tone_out = !tone_out;
          tone_due += tone_half;
        }
        if (noise_due <= 0) {
          noise_register = (noise_register >> 1) | (((noise_register ^ (noise_register >> 3)) & 1) << 16);
          noise_due += noise_shift;
        }
        if (envelope_due <= 0) {
          envelope.advance();
          envelope_due += envelope_step;
        }
      }
      out.push_back(static_cast<float>(sum / cycles_per_sample));
    }
  }
  return out;
}

}  // namespace kestro::measure
