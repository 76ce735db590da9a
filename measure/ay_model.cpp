/*
 * Carries one render state through the whole recording: a frame's registers are entered, then its
 * samples drawn, so the waveform runs on across frame borders.
 */
#include "measure/ay_model.h"

#include "chip/ay_render.h"

namespace kestro::measure {

std::vector<float> render_ay_channel(const AyRecording& recording, int channel, int sample_rate,
                                     int samples_per_frame, const AyStartState& start) {
  std::vector<float> out(recording.frames.size() * static_cast<std::size_t>(samples_per_frame));
  chip::AyChannelRender render;
  chip::start_channel_render(render, channel, sample_rate);
  // The tone toggles on the first sample (its first edge is due at once).
  render.tone_out = start.tone_inverted;
  // Set after start_channel_render, so that the caller's start state replaces the model's own.
  render.noise.bits = start.noise_bits;
  render.envelope_shape = start.envelope_shape;
  float* next = out.data();
  for (const AyFrame& frame : recording.frames) {
    chip::enter_channel_frame(render, frame);
    chip::render_channel_samples(render, next, samples_per_frame);
    next += samples_per_frame;
  }
  return out;
}

}  // namespace kestro::measure
