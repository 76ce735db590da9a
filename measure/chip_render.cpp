// One IT channel rendered alone through libopenmpt's interactive extension,
// which mutes the others.
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "measure/chip_render.h"

namespace kestro::measure {
namespace {

constexpr std::size_t block_samples = 4096;
constexpr int it_channels = 64;

}  // namespace

std::vector<float> render_channel(const std::vector<std::uint8_t>& it_file, int channel, long max_samples) {
  std::ostringstream log;  // libopenmpt's messages stay out of the console
  std::vector<float> signal;
  try {
    openmpt::module_ext module(it_file, log);
    // libopenmpt counts the channels up to the last one used; the others of
    // IT's 64 exist but stay silent.
    if (channel < 0 || channel >= it_channels)
      throw std::runtime_error("no channel " + std::to_string(channel) + " in an IT module");
    auto* interactive = static_cast<openmpt::ext::interactive*>(module.get_interface(openmpt::ext::interactive_id));
    if (!interactive) throw std::runtime_error("libopenmpt offers no interactive extension");
    for (int c = 0; c < module.get_num_channels(); ++c) interactive->set_channel_mute_status(c, c != channel);
    module.set_repeat_count(0);
    module.ctl_set_text("play.at_end", "stop");  // no fade-out past the song's end
    module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    module.set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL, 0);
    signal.resize(static_cast<std::size_t>(std::max(max_samples, 0L)));
    std::size_t done = 0;
    while (done < signal.size()) {
      const std::size_t want = std::min(block_samples, signal.size() - done);
      const std::size_t got = module.read(render_rate, want, signal.data() + done);
      done += got;
      if (got == 0) break;  // the song has ended
    }
    signal.resize(done);
  } catch (const openmpt::exception& e) {
    throw std::runtime_error(std::string("libopenmpt: ") + e.what());
  }
  return signal;
}

std::vector<TickSound> ticks_of_rendering(std::vector<float> signal, int max_ticks) {
  if (max_ticks <= 0) return {};
  const int rendered_ticks = static_cast<int>((signal.size() + tick_samples - 1) / tick_samples);
  const int ticks = std::min(max_ticks, rendered_ticks);
  // A last tick cut short by the song's end is padded with silence.
  if (signal.size() < static_cast<std::size_t>(ticks) * tick_samples)
    signal.resize(static_cast<std::size_t>(ticks) * tick_samples, 0.0f);
  return analyse_ticks(signal, render_rate, tick_samples, ticks);
}

std::vector<TickSound> render_channel_ticks(const std::vector<std::uint8_t>& it_file, int channel, int max_ticks) {
  if (max_ticks <= 0) return {};
  return ticks_of_rendering(
      render_channel(it_file, channel, static_cast<long>(max_ticks + render_context_ticks) * tick_samples), max_ticks);
}

}  // namespace kestro::measure
