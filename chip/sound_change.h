// A row that changes the sample, ornament or envelope of a sounding note
// without a note of its own. The chip plays on from where the note's sample
// stands (a new sample from the same line, a new ornament from its first
// step), while an IT note with the new sound's instrument starts both of
// its envelopes afresh, and an IT cell left without a note plays on with the
// old sound. Which of the two follows the chip better is scored frame by
// frame on the player's own voices (chip/pt3_player.h), from the change to
// the channel's next change or note.
#pragma once

#include "chip/pt3_player.h"
#include "chip/song_walk.h"
#include "pt3/module_image.h"

namespace kestro::chip {

// What the chip and the IT play on one channel, as far as the walk has
// followed them.
struct VoiceTrack {
  bool known;               // a note sounds and its voices are followed
  int frame;                // the voices stand at this frame
  NoteVoice chip;
  InstrumentKey chip_key;
  NoteVoice it;             // the IT's note from its start (or from the change it restarted at)
  InstrumentKey it_key;
  // A change awaiting its verdict: the IT's voice kept, or restarted with the
  // new key, from the change on (the voices above stand at the change).
  bool pending;
  NoteVoice restart;
  InstrumentKey restart_key;
  // The walk's own: the change's cell, and the note it would start there.
  int slot, row;
  NoteStart change;
};

// A note starts: both voices from their start.
void start_track(VoiceTrack& track, const ModuleImage& image, const InstrumentKey& key, std::uint8_t sample,
                 std::uint8_t ornament, int frame);

// The row sets the channel's sample and ornament to `sample` and `ornament`
// (`ornament_restarts`: from its first step) and its key to `key`: the chip's
// voice takes them where it stands at `frame`. With `verdict_wanted`, the
// change awaits settle_change; else the IT plays on as it does.
void change_sound(VoiceTrack& track, const ModuleImage& image, const InstrumentKey& key, std::uint8_t sample,
                  std::uint8_t ornament, bool ornament_restarts, int frame, bool verdict_wanted);

// Whether the change awaiting a verdict follows the chip better as a note
// (the IT restarted with the new key) than left as it is, scored on the
// frames up to `frame`; false where none awaits one. The voices move on to
// `frame`, the IT's the way chosen.
bool settle_change(VoiceTrack& track, const ModuleImage& image, int frame);

}  // namespace kestro::chip
