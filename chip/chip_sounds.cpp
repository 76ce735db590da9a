// The chip sounds' steps in order: the song walk (chip/song_walk.h), the
// keys that get instruments of their own, their note ranges and instruments
// (chip/instruments.h) over the sample bank (chip/sample_bank.h), and the
// cells' instrument numbers.
#include "chip/chip_sounds.h"

#include <cmath>
#include <utility>

#include "chip/instruments.h"
#include "chip/sample_bank.h"
#include "chip/song_walk.h"
#include "chip/sound_analysis.h"

namespace kestro::chip {
namespace {

// The sounds to render that the notes play (buzzers, tone with noise), with
// the frames each would win rendered: one ranking for the samples beyond the
// bank.
constexpr int max_render_votes = 1024;
struct RenderVotes {
  int count;
  RenderedSound sounds[max_render_votes];
  double frames[max_render_votes];
  double most_note_frames[max_render_votes];  // of the note whose registers render it
};

// What the instruments are built with once the walk is done.
struct InstrumentWork {
  RenderVotes rendered;
  bool kept[max_keys];        // the key has instruments of its own
  int share_of[max_keys];     // the kept key whose instruments a key shares
  KeySplit splits[max_keys];
  int key_groups[max_keys];   // note ranges of each kept key
  std::uint8_t note_instrument[max_keys][player_notes];  // instrument 0..98 of each key and note
  KeyUse range_use;           // one range's notes of a key
  Sound sound;                // the key being derived
};

// The working records of a conversion, static as the run's own are: too
// large for the stack, and no heap in the conversion.
struct ChipWork {
  SongWalk walk;
  SoundTraitsCache traits;
  InstrumentWork instruments;
};
ChipWork work;

// The most used keys get instruments of their own, in order of first use;
// the others share the nearest of those, and their notes count there.
int keep_keys(SongWalk& walk, InstrumentWork& w) {
  for (int k = 0; k < max_keys; ++k) w.kept[k] = false;
  const int kept_count = walk.key_count < max_instruments ? walk.key_count : max_instruments;
  for (int i = 0; i < kept_count; ++i) {
    int best = -1;
    for (int k = 0; k < walk.key_count; ++k) {
      if (!w.kept[k] && (best < 0 || walk.keys[k].notes > walk.keys[best].notes)) best = k;
    }
    w.kept[best] = true;
  }
  for (int k = 0; k < walk.key_count; ++k) {
    w.share_of[k] = k;
    if (w.kept[k]) continue;
    int nearest = -1;
    for (int m = 0; m < walk.key_count; ++m) {
      if (w.kept[m] && (nearest < 0 || distance(walk.keys[m].key, walk.keys[k].key) <
                                           distance(walk.keys[nearest].key, walk.keys[k].key)))
        nearest = m;
    }
    w.share_of[k] = nearest;
    KeyUse& into = walk.keys[nearest];
    for (int note = 0; note < player_notes; ++note) {
      into.note_count[note] = static_cast<std::uint16_t>(
          std::fmin(0xFFFF, static_cast<double>(into.note_count[note]) + walk.keys[k].note_count[note]));
    }
    for (int v = 0; v < 16; ++v) into.volume_frames[v] += walk.keys[k].volume_frames[v];
  }
  return kept_count;
}

// The modules whose samples and ornaments the keys name (InstrumentKey::module),
// and the frequency table each plays its notes by.
struct KeyModules {
  const ModuleImage* images[turbosound_chips];
  TuningChoice tunings[turbosound_chips];
};

// A sound's frames counted; sounds the same up to a transposition together.
// A buzzer is rendered from the registers of the first note that plays it,
// tone with noise from those of the note that plays it most (it alone plays
// the ratio exactly).
void vote(RenderVotes& votes, const RenderedSound& sound, double frames) {
  int v = 0;
  while (v < votes.count && !same_rendered(votes.sounds[v], sound)) ++v;
  if (v == votes.count) {
    if (votes.count == max_render_votes) return;
    votes.sounds[votes.count] = sound;
    votes.frames[votes.count] = 0;
    votes.most_note_frames[votes.count++] = frames;
  } else if (sound.kind == RenderedKind::tone_noise && frames > votes.most_note_frames[v]) {
    votes.sounds[v] = sound;
    votes.most_note_frames[v] = frames;
  }
  votes.frames[v] += frames;
}

// A kept key's notes that play a rendered sound, counted.
void count_rendered(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, RenderVotes& votes) {
  for (int note = 0; note < player_notes; ++note) {
    RenderedSound rendered{};
    double frames = 0;
    if (note_rendered(tuning, sound, use, note, rendered, frames)) vote(votes, rendered, frames);
  }
}

// The sounds most frames win first.
void order_rendered(RenderVotes& votes) {
  for (int i = 1; i < votes.count; ++i) {
    for (int j = i; j > 0 && votes.frames[j] > votes.frames[j - 1]; --j) {
      std::swap(votes.frames[j], votes.frames[j - 1]);
      std::swap(votes.sounds[j], votes.sounds[j - 1]);
      std::swap(votes.most_note_frames[j], votes.most_note_frames[j - 1]);
    }
  }
}

// Each kept key's instruments, one a note range, numbered in key order.
void build_instruments(const KeyModules& modules, const Tunings& tunings, const VolumeTable* user_volumes,
                       SongWalk& walk, InstrumentWork& w, ChipSounds& sounds) {
  int number = 0;
  for (int k = 0; k < walk.key_count; ++k) {
    if (!w.kept[k]) continue;
    const int module = walk.keys[k].key.module;
    const TuningChoice& tuning = modules.tunings[module];
    analyse_sound(*modules.images[module], walk.keys[k], w.sound);
    const int groups = w.key_groups[k];
    const KeySplit& split = w.splits[k];
    // The same for every range.
    const KeyLevels levels = user_volumes != nullptr ? table_levels(*user_volumes)
                                                     : fit_levels(w.sound.u, walk.keys[k].volume_frames, tuning);
    const ChipEnvelope volume = volume_envelope(w.sound.u, common_envelope_period(walk.keys[k]), levels);
    for (int g = 0; g < groups; ++g) {
      int low = 0, high = 0;
      range_notes(split, groups, g, low, high);
      KeyUse& range = w.range_use;
      range = walk.keys[k];
      for (int note = 0; note < player_notes; ++note) {
        if (note < low || note > high) range.note_count[note] = 0;
        else w.note_instrument[k][note] = static_cast<std::uint8_t>(number);
      }
      // Afresh: the IT writer copies every byte of the name, also past its end.
      ChipInstrument& instrument = sounds.instruments[number++];
      instrument = ChipInstrument{};
      name_instrument(instrument, range.key, low, high, groups == 1);
      instrument.volume = volume;
      instrument.columns = levels.columns;
      derive_instrument(tuning, tunings, w.sound, range, instrument);
    }
  }
  sounds.instrument_count = number;
  for (int k = 0; k < walk.key_count; ++k) {
    if (w.kept[k]) continue;
    for (int note = 0; note < player_notes; ++note) w.note_instrument[k][note] = w.note_instrument[w.share_of[k]][note];
  }
}

// The instruments and samples from what the walk learnt, and the
// instrument of every marked cell. The sample bank follows the first
// module's table; each key's notes are tuned by its own module's.
void build_from_walk(const KeyModules& modules, const VolumeTable* user_volumes, SongWalk& walk, InstrumentWork& w,
                     ChipSounds& sounds) {
  const int kept_count = keep_keys(walk, w);
  // Instruments to spare go to the keys whose notes lie farthest apart.
  w.rendered.count = 0;
  for (int k = 0; k < walk.key_count; ++k) {
    w.key_groups[k] = 1;
    if (!w.kept[k]) continue;
    const int module = walk.keys[k].key.module;
    analyse_sound(*modules.images[module], walk.keys[k], w.sound);
    split_key(modules.tunings[module], w.sound, walk.keys[k], w.splits[k]);
    count_rendered(modules.tunings[module], w.sound, walk.keys[k], w.rendered);
  }
  add_note_ranges(w.splits, w.kept, walk.key_count, max_instruments - kept_count, w.key_groups);

  Tunings tunings = make_samples(modules.tunings[0], sounds);
  order_rendered(w.rendered);
  add_rendered(w.rendered.sounds, w.rendered.count, tunings, sounds);
  build_instruments(modules, tunings, user_volumes, walk, w, sounds);

  for (int slot = 0; slot < sounds.slot_count; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < chip_channels; ++c) {
        const int key = walk.cell_key[slot][row][c];
        const int note = walk.cell_note[slot][row][c];
        sounds.cell_instrument[slot][row][c] =
            static_cast<std::uint8_t>(key == 0 ? 0 : w.note_instrument[key - 1][note] + 1);
      }
    }
  }
}

}  // namespace

void build_chip_sounds(const ModuleImage& image, const SongOrder& order, const std::uint8_t* slot_of_position,
                       const VolumeTable* user_volumes, ChipSounds& sounds) {
  work.traits.count = 0;
  walk_song(image, order, slot_of_position, work.traits, work.walk, sounds);
  const TuningChoice tuning = tuning_of(image);
  build_from_walk(KeyModules{{&image, &image}, {tuning, tuning}}, user_volumes, work.walk, work.instruments, sounds);
}

void build_two_chip_sounds(const TwoChipSong& song, const TwoChipRows& rows, const VolumeTable* user_volumes,
                           ChipSounds& sounds) {
  work.traits.count = 0;
  walk_two_chip_song(song, rows, work.traits, work.walk, sounds);
  build_from_walk(KeyModules{{song.modules[0], song.modules[1]}, {tuning_of(*song.modules[0]), tuning_of(*song.modules[1])}},
                  user_volumes, work.walk, work.instruments, sounds);
}

}  // namespace kestro::chip
