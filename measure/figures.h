// The comparison of an IT rendering with the AY recording, frame by frame,
// counted per module and summed over modules.
//
// AY frame n is compared with IT tick n + offset (offset 0: see chip_render.h).
// A tick past the end of the IT rendering counts as silent.
//   tone pitch      the AY's tone is heard (ay_facts.h): the IT pitch within 25
//                   and 50 cents of the tone's; no IT pitch, or a silent IT
//                   tick, is a miss
//   plain tone      the same for tone without noise and without the envelope
//   chip-pitched    the tone frames whose chip rendering (the AY model from the
//                   same registers) measures within 25 cents of the tone: tone
//                   with noise has no steady period and a buzzer often repeats
//                   at the envelope's, on the chip as in any rendering that
//                   sounds like it, so these are the frames where the tone
//                   figure asks for what the chip itself does
//   envelope pitch  envelope mode, heard, with a pitch: within 50 cents of the
//                   tone's, or of the envelope's when the tone is off
//   silent in IT    the AY is heard and the IT tick is below it_silent_db
//   sounding in IT  the AY is silent and the IT tick is not below it_silent_db
//   level           the AY is heard at a fixed volume and the IT tick is not
//                   silent: the IT level in dB against the AY volume 1..15,
//                   their correlation and the regression's dB per AY step
#pragma once

#include <string>
#include <vector>

#include "measure/ay_facts.h"
#include "measure/chip_render.h"

namespace kestro::measure {

// libopenmpt renders a full-scale sample at IT volume 1 at about -51 dBFS
// (at volume 64, -15 dBFS), and the AY's quietest step is 40 dB under its
// loudest; a tick 30 dB quieter than that is silent, yet it stays far above
// the residue of a note's end.
constexpr float it_silent_db = -80.0f;

struct Tally {
  long hits = 0;
  long frames = 0;
  void add(bool hit) {
    ++frames;
    hits += hit;
  }
  double percent() const;  // NaN when there are no frames
};

// Least squares of y (IT dB) over x (AY volume).
struct LevelFit {
  long n = 0;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void add(double x, double y);
  bool usable() const;        // enough frames at two volumes or more
  double correlation() const;  // Pearson's r
  double slope() const;        // dB per AY step
};

struct ModuleFigures {
  std::string name;
  std::string failure;  // why the module was not measured; empty when it was
  long channel_frames = 0;
  Tally tone25, tone50, plain50, envelope50;
  Tally tone_with_noise25, tone_under_envelope25;  // tone25 of those frames
  Tally chip_pitched25;  // tone25 of the frames where the chip holds the tone's pitch
  Tally envelope_with_tone50, envelope_alone50;  // envelope50, split by the tone
  Tally silent_in_it;    // of the AY's heard channel-frames
  Tally sounding_in_it;  // of the AY's silent channel-frames
  Tally noise_unpitched; // noise without tone or envelope, heard: the IT has no pitch
  LevelFit level;
};

double cents_between(double measured_hz, double expected_hz);

// Adds one channel's frames to the module's figures. `chip` holds the
// chip's own ticks rendered from the registers (analyse_ticks of the AY
// model), or is empty where they were not rendered.
void add_channel(const std::vector<ChannelFacts>& ay, const std::vector<TickSound>& it, int offset,
                 ModuleFigures& figures, const std::vector<TickSound>& chip = {});

// The figures over all measured modules: pooled frames, and the median of
// the modules that have frames of each kind.
struct Summary {
  int modules = 0;  // measured
  ModuleFigures pooled;
  double median_tone25 = 0, median_tone50 = 0, median_plain50 = 0, median_envelope50 = 0;
  double median_chip_pitched25 = 0;
  double median_silent_in_it = 0, median_sounding_in_it = 0;
  double median_correlation = 0, median_slope = 0;
  int level_modules = 0;  // modules with a usable level fit
};
Summary summarise(const std::vector<ModuleFigures>& modules);

}  // namespace kestro::measure
