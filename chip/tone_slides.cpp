#include "chip/tone_slides.h"

#include <algorithm>
#include <cmath>

namespace kestro::chip {
namespace {

constexpr int longest_row = 256;  // tempo 0 plays 256 frames a row
constexpr std::uint8_t regular_highest = 0xDF;
constexpr std::uint8_t fine_form = 0xF0, extra_fine_form = 0xE0;

// An IT slide for one row: the command (0: none) and its parameter.
struct ItSlide {
  std::uint8_t command;
  std::uint8_t parameter;
};

// Cents of a period against the note's own: the chip's 12 bits, 0 as 1.
double cents_from(int note_period_value, int period) {
  return 1200 * std::log2(static_cast<double>(note_period_value) / tone_period_of(period & 0x0FFF));
}

// What the slide moves the IT's pitch by on the row's first tick and on
// each later one, in cents up.
void slide_amounts(const ItSlide& s, double& first, double& later) {
  first = later = 0;
  if (s.command != song_pitch_slide_down && s.command != song_pitch_slide_up && s.command != song_portamento) return;
  const double sign = s.command == song_pitch_slide_down ? -1 : 1;
  const std::uint8_t p = s.parameter;
  if (s.command != song_portamento && (p & 0xF0) == fine_form) first = sign * (p & 0x0F) * it_slide_unit_cents;
  else if (s.command != song_portamento && (p & 0xF0) == extra_fine_form) first = sign * (p & 0x0F) * it_extra_fine_unit_cents;
  else later = sign * p * it_slide_unit_cents;
}

// The IT's pitch on each tick of the row under `s` from `from`, and where
// the row leaves it; a portamento goes toward `target` and stops there.
double play_row(const ItSlide& s, double from, bool portamento, double target, int ticks, double* pitch) {
  double first = 0, later = 0;
  slide_amounts(s, first, later);
  double at = from;
  for (int k = 0; k < ticks; ++k) {
    if (portamento) {
      const double move = std::fabs(k == 0 ? first : later);
      at = at < target ? std::fmin(target, at + move) : std::fmax(target, at - move);
    } else {
      at += k == 0 ? first : later;
    }
    if (pitch != nullptr) pitch[k] = at;
  }
  return at;
}

// How far the IT under `s` strays from the chip's path through the row and
// at the next row's first tick (squared cents).
double row_error(const ItSlide& s, double from, bool portamento, double target, int ticks, const double* chip) {
  double pitch[longest_row];
  const double end = play_row(s, from, portamento, target, ticks, pitch);
  double e = (end - chip[ticks]) * (end - chip[ticks]);
  for (int k = 0; k < ticks; ++k) e += (pitch[k] - chip[k]) * (pitch[k] - chip[k]);
  return e;
}

// The slide that follows the chip's path best: none, or E/F in the regular,
// fine and extra-fine forms, or G at any speed for a portamento (on the
// row of its note, G at least: without it the IT would play the note).
ItSlide best_slide(double from, bool portamento, bool with_note, double target, int ticks, const double* chip) {
  ItSlide best{0, 0};
  double best_error = portamento && with_note ? 1e300 : row_error(best, from, portamento, target, ticks, chip);
  auto consider = [&](std::uint8_t command, std::uint8_t parameter) {
    const ItSlide s{command, parameter};
    const double e = row_error(s, from, portamento, target, ticks, chip);
    if (e < best_error - 1e-9) {
      best_error = e;
      best = s;
    }
  };
  if (portamento) {
    // A speed that reaches the target on the row's second tick plays as any
    // faster one: the first of them is the last worth trying.
    const double fastest = std::ceil(std::fabs(target - from) / it_slide_unit_cents) + 1;
    const int highest = static_cast<int>(std::fmin(0xFF, fastest));
    for (int p = 1; p <= highest; ++p) consider(song_portamento, static_cast<std::uint8_t>(p));
    return best;
  }
  // A regular slide moves the pitch by the same amount on every tick but the
  // first, so its error is a parabola in the amount: only the amounts around
  // its lowest point can win (the others lie whole steps up its sides), and
  // they are tried in the same order as the rest. On a row of one tick it
  // does not move at all.
  double moved = 0, weight = 0;
  for (int k = 1; k < ticks; ++k) {
    moved += k * (chip[k] - from);
    weight += static_cast<double>(k) * k;
  }
  moved += (ticks - 1) * (chip[ticks] - from);
  weight += static_cast<double>(ticks - 1) * (ticks - 1);
  // Where a fine slide would best hold the pitch: the chip's mean over the
  // row and the next row's first tick, from where the IT stands.
  double held = 0;
  for (int k = 0; k <= ticks; ++k) held += chip[k] - from;
  held /= ticks + 1;
  for (const std::uint8_t command : {song_pitch_slide_down, song_pitch_slide_up}) {
    if (weight > 0) {
      const double sign = command == song_pitch_slide_down ? -1 : 1;
      const double lowest = std::floor(sign * moved / weight / it_slide_unit_cents);
      const int low = static_cast<int>(std::clamp(lowest - 1, 1.0, double{regular_highest}));
      const int high = static_cast<int>(std::clamp(lowest + 2, 1.0, double{regular_highest}));
      for (int p = low; p <= high; ++p) consider(command, static_cast<std::uint8_t>(p));
    }
    // A fine slide moves the pitch once, on the first tick: a parabola in
    // its amount too (the nearest of the 15 amounts where its lowest point
    // lies beyond them).
    const double sign = command == song_pitch_slide_down ? -1 : 1;
    const auto near_lowest = [&](int x, double unit) {
      const double lowest = std::floor(sign * held / unit);
      return x >= std::clamp(lowest - 1, 1.0, 15.0) && x <= std::clamp(lowest + 2, 1.0, 15.0);
    };
    for (int x = 1; x <= 15; ++x) {
      if (near_lowest(x, it_slide_unit_cents)) consider(command, static_cast<std::uint8_t>(fine_form | x));
      if (near_lowest(x, it_extra_fine_unit_cents)) consider(command, static_cast<std::uint8_t>(extra_fine_form | x));
    }
  }
  return best;
}

}  // namespace

void start_slide(SlideTrack& track) { track = SlideTrack{}; }

void track_slide(SlideTrack& track, ChannelState& ch, const TuningChoice& tuning, const WalkPlace& place,
                 int row_ticks, bool note_on_row, int channel, ChipSounds& sounds) {
  const bool read = ch.slide_read;
  ch.slide_read = false;
  const bool glides = read && ch.portamento;
  if (note_on_row) {
    // A new note starts at its own pitch, in the IT too; a portamento's
    // glides on from where the note before stood.
    const std::int16_t kept = tuning.version >= 6 ? track.value : 0;
    const double it_cents = track.it_cents;
    const std::uint8_t from_note = track.note;
    start_slide(track);
    track.note = glides ? from_note : ch.note;
    if (glides) {
      track.value = kept;
      track.it_cents = it_cents;
    }
  }
  if (read) {
    track.active = true;
    track.portamento = ch.portamento;
    track.step = ch.slide_step;
    track.delay = ch.slide_delay;
    track.counter = ch.slide_counter;
    if (ch.portamento) {
      // From the note the chip stands on (the walk plays no frames, so its
      // player has not seen an earlier glide arrive).
      track.target = ch.target_note;
      track.target_difference =
          static_cast<std::int16_t>(note_period(tuning, track.target) - note_period(tuning, track.note));
      const int speed = std::abs(ch.slide_step);
      track.step = static_cast<std::int16_t>(track.target_difference - track.value < 0 ? -speed : speed);
    }
  } else if (ch.on_off_read) {
    track.active = false;  // on/off ends a slide
    track.value = 0;
  }
  if (!track.active) return;

  // The chip's pitch on each frame of the row and the next row's first.
  const int ticks = std::clamp(row_ticks, 1, longest_row);
  const int base = note_period(tuning, track.note);
  const double target = track.portamento ? cents_from(base, base + track.target_difference) : 0;
  double chip[longest_row + 1];
  bool arrived = false;
  for (int k = 0; k < ticks; ++k) {
    chip[k] = arrived ? target : cents_from(base, base + track.value);
    if (arrived || track.counter == 0 || --track.counter != 0) continue;
    track.value = static_cast<std::int16_t>(track.value + track.step);
    track.counter = track.delay;
    if (track.portamento && ((track.step < 0 && track.value <= track.target_difference) ||
                             (track.step >= 0 && track.value >= track.target_difference)))
      arrived = true;
  }
  chip[ticks] = arrived ? target : cents_from(base, base + track.value);

  // A pattern played again plays what its first position was given.
  ItSlide slide{0, 0};
  std::uint8_t* command = place.in_grid ? &sounds.cell_slide_command[place.slot][place.row][channel] : nullptr;
  std::uint8_t* parameter = place.in_grid ? &sounds.cell_slide_parameter[place.slot][place.row][channel] : nullptr;
  if (command != nullptr && *command != 0) {
    slide = ItSlide{*command == slide_still ? std::uint8_t{0} : *command, *parameter};
  } else {
    slide = best_slide(track.it_cents, track.portamento, note_on_row, target, ticks, chip);
    if (command != nullptr && place.first_pass) {
      *command = slide.command == 0 ? slide_still : slide.command;
      *parameter = slide.parameter;
    }
  }
  track.it_cents = play_row(slide, track.it_cents, track.portamento, target, ticks, nullptr);
  if (arrived) {
    // The chip plays the target note now; the IT's pitch counts from it.
    track.it_cents -= target;
    track.note = track.target;
    track.active = false;
    track.value = 0;
  }
}

}  // namespace kestro::chip
