#include "chip/ay_render.h"

#include <algorithm>

namespace kestro::chip {
namespace {

// The envelope's step count runs on only as far as its level can still
// change: past its first ramp a shape repeats every two ramps.
constexpr std::uint32_t steps_kept_below = 3 * envelope_ramp_steps;
constexpr std::uint32_t shape_cycle_steps = 2 * envelope_ramp_steps;

// The most samples a frame is rendered in at a time, so that a side's three
// channels are summed from a buffer on the stack.
constexpr int block_samples = 256;

struct Pan {
  float left, right;
};
constexpr Pan stereo_pan[ay_channels] = {{2.0f / 3, 0}, {1.0f / 3, 1.0f / 3}, {0, 2.0f / 3}};
constexpr Pan mono_pan = {1.0f / 3, 1.0f / 3};

}  // namespace

void start_channel_render(AyChannelRender& render, int channel, int sample_rate) {
  render = AyChannelRender{};
  render.channel = channel;
  render.cycles_per_sample = ay_clock / sample_rate;
}

void enter_channel_frame(AyChannelRender& render, const AyFrame& frame) {
  const int c = render.channel;
  const auto reg = [&](int r) { return static_cast<int>(frame.r[r]); };
  render.tone_half = generator_cycles / 2 * tone_period_of(reg(2 * c) + 256 * (reg(2 * c + 1) & 15));
  render.noise_shift = generator_cycles * tone_period_of(reg(r_noise_period) & 31);
  const int envelope_period = reg(r_envelope_low) + 256 * reg(r_envelope_high);
  render.envelope_step = envelope_step_cycles * tone_period_of(envelope_period);
  // A tone above hearing is heard as its mean: as if it were off.
  render.tone_off = (reg(r_mixer) & (1 << c)) || ay_clock / (2 * render.tone_half) > highest_heard_hz;
  render.noise_off = reg(r_mixer) & (8 << c);
  render.from_envelope = reg(r_volume + c) & volume_from_envelope;
  render.fixed_level = reg(r_volume + c) & 15;
  const auto shape = static_cast<std::uint8_t>(reg(r_envelope_shape) & 15);
  if (frame.r13_written) {
    render.envelope_shape = shape;
    render.envelope_steps = 0;
    render.envelope_due = render.envelope_step;
  }
  render.tone_due = std::min(render.tone_due, render.tone_half);  // a shorter period takes effect at once
  render.noise_due = std::min(render.noise_due, render.noise_shift);
  render.envelope_due = std::min(render.envelope_due, render.envelope_step);

  // What the coupling capacitor passes: the output less its slow part (see
  // the header); a constant level, or a slow drift of one, is nothing.
  render.carrier = !render.tone_off || !render.noise_off;
  render.envelope_sounds = render.from_envelope && shape_repeats(shape) &&
                           ay_clock / (envelope_divider(shape) * tone_period_of(envelope_period)) >= lowest_heard_hz;
  render.envelope_alone = !render.carrier && render.envelope_sounds;
}

void render_channel_samples(AyChannelRender& render, float* out, int samples) {
  const double fixed = ay_level_amplitude[render.fixed_level];
  for (int i = 0; i < samples; ++i) {
    double left = render.cycles_per_sample, sum = 0;
    while (left > 0) {
      const double span = std::min({left, render.tone_due, render.noise_due, render.envelope_due});
      const double level = render.from_envelope
                               ? ay_level_amplitude[envelope_level(render.envelope_shape, render.envelope_steps)]
                               : fixed;
      const bool gate = (render.tone_out || render.tone_off) && ((render.noise.bits & 1) || render.noise_off);
      // The gate's mean share is a half; under an envelope that sounds, the
      // level's slow part is its mean, else the level itself.
      if (render.carrier) sum += span * ((gate ? level : 0) - 0.5 * (render.envelope_sounds ? ay_level_mean : level));
      else if (render.envelope_alone) sum += span * (level - ay_level_mean);
      left -= span;
      render.tone_due -= span;
      render.noise_due -= span;
      render.envelope_due -= span;
      if (render.tone_due <= 0) {
        render.tone_out = !render.tone_out;
        render.tone_due += render.tone_half;
      }
      if (render.noise_due <= 0) {
        next_noise_bit(render.noise);
        render.noise_due += render.noise_shift;
      }
      if (render.envelope_due <= 0) {
        if (++render.envelope_steps >= steps_kept_below) render.envelope_steps -= shape_cycle_steps;
        render.envelope_due += render.envelope_step;
      }
    }
    out[i] = static_cast<float>(sum / render.cycles_per_sample);
  }
}

void start_chip_render(AyChipRender& render, int sample_rate, bool mono) {
  for (int c = 0; c < ay_channels; ++c) start_channel_render(render.channels[c], c, sample_rate);
  render.mono = mono;
}

void render_chip_frame(AyChipRender& render, const AyFrame& frame, float* left, float* right, int samples) {
  for (AyChannelRender& channel : render.channels) enter_channel_frame(channel, frame);
  for (int done = 0; done < samples; done += block_samples) {
    const int count = std::min(block_samples, samples - done);
    float channel[block_samples];
    for (int i = 0; i < count; ++i) left[done + i] = right[done + i] = 0;
    for (int c = 0; c < ay_channels; ++c) {
      render_channel_samples(render.channels[c], channel, count);
      const Pan pan = render.mono ? mono_pan : stereo_pan[c];
      for (int i = 0; i < count; ++i) {
        left[done + i] += pan.left * channel[i];
        right[done + i] += pan.right * channel[i];
      }
    }
  }
}

}  // namespace kestro::chip
