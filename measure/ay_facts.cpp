/*
 * Walks a recording once, in order, turning the registers of one frame after another into
 * ChannelFacts, so facts[n] belongs to frame n. The fields build on one another: periods and mixer
 * bits come first, then heard, then the pitch, which needs heard. What passes from frame to frame
 * is the count of envelope steps, so the walk has to start at the first frame.
 */
#include "measure/ay_facts.h"

#include <algorithm>

namespace kestro::measure {

using namespace chip;

std::vector<ChannelFacts> channel_facts(const AyRecording& recording, int channel) {
  std::vector<ChannelFacts> facts;
  facts.reserve(recording.frames.size());
  double steps = 0;  // envelope steps since the last R13 write, at the frame's start
  for (const AyFrame& frame : recording.frames) {
    const auto reg = [&](int r) { return static_cast<int>(frame.r[r]); };
    ChannelFacts f;
    f.tone_period = reg(2 * channel) + 256 * (reg(2 * channel + 1) & 15);
    f.tone_hz = generator_hz(f.tone_period);
    f.tone_on = (reg(r_mixer) & (1 << channel)) == 0;
    f.noise_on = (reg(r_mixer) & (8 << channel)) == 0;
    f.volume = reg(r_volume + channel) & 15;
    f.envelope = (reg(r_volume + channel) & volume_from_envelope) != 0;
    f.envelope_shape = reg(r_envelope_shape) & 15;
    f.envelope_period = reg(r_envelope_low) + 256 * reg(r_envelope_high);
    const auto shape = static_cast<std::uint8_t>(f.envelope_shape);
    const double step_cycles = envelope_step_cycles * tone_period_of(f.envelope_period);
    // A one-shot shape keeps 0 here and so fails the lowest_heard_hz tests below.
    if (shape_repeats(shape)) f.envelope_hz = ay_clock / (envelope_divider(shape) * tone_period_of(f.envelope_period));

    if (frame.r13_written) steps = 0;
    // With EP 100 a step takes 1600 cycles and a frame about 22 steps: a one-shot is near step 11
    // in the middle of its write frame, still in its ramp, and near 33 in the next, past it.
    const double middle_steps = steps + frame_cycles / 2 / step_cycles;
    steps = std::min(steps + frame_cycles / step_cycles, 1e9);

    const bool tone = f.tone_on && f.tone_hz <= highest_heard_hz;
    const bool carrier = tone || f.noise_on;
    if (!f.envelope) {
      f.heard = f.volume > 0 && carrier;
    } else if (carrier) {
      // Heard while the shape moves at the frame's middle, or where it holds at 15.
      f.heard = shape_sustains(shape) || middle_steps < envelope_ramp_steps;
    } else {
      f.heard = shape_repeats(shape) && f.envelope_hz >= lowest_heard_hz;
    }
    if (f.heard && tone) f.pitch_hz = f.tone_hz;
    else if (f.heard && f.envelope && !f.noise_on && f.envelope_hz >= lowest_heard_hz) f.pitch_hz = f.envelope_hz;
    facts.push_back(f);
  }
  return facts;
}

}  // namespace kestro::measure
