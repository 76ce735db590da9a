// The chip sounds' steps in order: the song walk (chip/song_walk.h), the
// keys that get instruments of their own, their note ranges and instruments
// (chip/instruments.h) over the sample bank (chip/sample_bank.h), and the
// cells' instrument numbers.
#include "chip/chip_sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "chip/instruments.h"
#include "chip/sample_bank.h"
#include "chip/song_walk.h"
#include "chip/sound_analysis.h"

namespace kestro::chip {
namespace {

// The sounds to render that the notes play (buzzers, tone with noise, noise
// notes), with the frames each would win rendered: one ranking for the
// samples beyond the bank.
constexpr int max_render_votes = 1024;
struct RenderVotes {
  int count;
  RenderedSound sounds[max_render_votes];
  double frames[max_render_votes];
  double most_note_frames[max_render_votes];  // of the note whose registers render it
};

// The notes that would win frames rendered: sounds the same up to a
// transposition are one candidate, its notes counted together.
constexpr int max_render_candidates = 512;
constexpr int max_render_members = 4096;
// The most sample values the rendered notes take (16-bit: 512 KB), so that
// a module stays under a megabyte: past it, the notes left out win few frames.
constexpr std::uint32_t most_rendered_values = 1u << 18;

struct RenderMember {
  std::uint16_t key;
  std::uint8_t note;
  std::int8_t semitones;  // above the candidate's own note
  int candidate;
};

struct NoteVotes {
  int count;
  RenderedNote notes[max_render_candidates];
  std::uint8_t reference_note[max_render_candidates];  // the player note it is rendered for
  double frames[max_render_candidates];
  int sample[max_render_candidates];  // 1-based once chosen, else 0
  int member_count;
  RenderMember members[max_render_members];
  RenderedNote scratch;
  PitchFitMemo memo;
};

// The noise notes of the kept keys whose sounds are the noise alone; keys
// whose noise notes are the same (another ornament) share one.
struct NoiseNotes {
  int count;
  NoiseNote notes[max_keys];
  std::uint8_t pt3_sample[max_keys], module[max_keys];  // of the first key that plays it
  int of_key[max_keys];  // each key's, −1 for none
  NoiseNote scratch;
};

// What the instruments are built with once the walk is done.
struct InstrumentWork {
  RenderVotes rendered;
  NoiseNotes noise;
  NoteVotes notes;
  int sounds_chosen;              // the rendered sounds (most frames first) that get samples
  bool fully_rendered[max_keys];  // every note the key plays is rendered: its own instrument plays them
  bool ranged[max_keys];          // kept, and not fully rendered: note ranges may split it
  int render_instrument[max_keys];  // the extra instrument (0-based among them) of a key's rendered notes, −1
  int render_instruments;           // how many extra ones
  std::uint8_t render_notes[max_instruments][player_notes];  // player notes each extra one takes, 1 = taken
  std::uint8_t render_module[max_instruments];                // the module of the keys it plays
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

// A kept key's notes that win frames rendered, each joined to a candidate
// that sounds the same up to a transposition, else a candidate of its own.
void count_rendered_notes(const TuningChoice& tuning, const Sound& sound, const KeyUse& use, int key, NoteVotes& votes) {
  if (!sound_may_render(sound)) return;
  votes.memo.valid = false;
  for (int note = 0; note < player_notes; ++note) {
    const double frames = rendered_note_wins(tuning, sound, use, note, votes.memo);
    if (frames <= 0 || votes.member_count == max_render_members) continue;
    make_rendered_note(tuning, sound, use, note, votes.scratch);
    int semitones = 0, c = 0;
    while (c < votes.count && !same_up_to_transposition(votes.notes[c], votes.scratch, semitones)) ++c;
    if (c == votes.count) {
      if (votes.count == max_render_candidates) continue;
      votes.notes[c] = votes.scratch;
      votes.reference_note[c] = static_cast<std::uint8_t>(note);
      votes.frames[c] = 0;
      votes.sample[c] = 0;
      ++votes.count;
      semitones = 0;
    }
    votes.frames[c] += frames;
    votes.members[votes.member_count++] = RenderMember{static_cast<std::uint16_t>(key), static_cast<std::uint8_t>(note),
                                                       static_cast<std::int8_t>(semitones), c};
  }
}

// A kept key's noise note, where its sound is the noise alone, counted with
// the frames it plays. Returns whether it has one.
bool count_noise_note(const Sound& sound, const KeyUse& use, int k, NoiseNotes& noise, RenderVotes& votes) {
  noise.of_key[k] = -1;
  if (!make_noise_note(sound, use.noise_base, noise.scratch)) return false;
  int n = 0;
  while (n < noise.count && !same_noise_note(noise.notes[n], noise.scratch)) ++n;
  if (n == noise.count) {
    noise.notes[n] = noise.scratch;
    noise.pt3_sample[n] = use.key.sample;
    noise.module[n] = use.key.module;
    ++noise.count;
  }
  noise.of_key[k] = n;
  RenderedSound rendered{};
  rendered.kind = RenderedKind::noise_note;
  rendered.noise_note = n;
  vote(votes, rendered, noise_note_frames(sound));
  return true;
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

// The extra instruments the chosen rendered notes need: a key all of whose
// notes are rendered plays them with its own; the others' rendered notes
// share extra instruments where their notes do not meet.
void place_rendered(const SongWalk& walk, InstrumentWork& w) {
  const NoteVotes& v = w.notes;
  for (int k = 0; k < walk.key_count; ++k) {
    w.render_instrument[k] = -1;
    w.fully_rendered[k] = false;
    if (!w.kept[k]) continue;
    bool any = false, all = true;
    bool rendered[player_notes] = {};
    for (int m = 0; m < v.member_count; ++m) {
      if (v.members[m].key == k && v.sample[v.members[m].candidate] != 0) rendered[v.members[m].note] = any = true;
    }
    for (int note = 0; note < player_notes; ++note) all &= walk.keys[k].note_count[note] == 0 || rendered[note];
    w.fully_rendered[k] = any && all;
  }
  w.render_instruments = 0;
  for (int k = 0; k < walk.key_count; ++k) {
    if (!w.kept[k] || w.fully_rendered[k]) continue;
    bool notes[player_notes] = {};
    bool any = false;
    for (int m = 0; m < v.member_count; ++m) {
      if (v.members[m].key == k && v.sample[v.members[m].candidate] != 0) notes[v.members[m].note] = any = true;
    }
    if (!any) continue;
    // A second module's keys keep instruments of their own (their names say so).
    const std::uint8_t module = walk.keys[k].key.module;
    int i = 0;
    for (; i < w.render_instruments; ++i) {
      bool meet = w.render_module[i] != module;
      for (int note = 0; note < player_notes; ++note) meet |= notes[note] && w.render_notes[i][note] != 0;
      if (!meet) break;
    }
    if (i == w.render_instruments) {
      for (int note = 0; note < player_notes; ++note) w.render_notes[i][note] = 0;
      w.render_module[i] = module;
      ++w.render_instruments;
    }
    for (int note = 0; note < player_notes; ++note) w.render_notes[i][note] |= notes[note] ? 1 : 0;
    w.render_instrument[k] = i;
  }
}

// One ranking for every sample beyond the bank: the rendered sounds
// (buzzers, tone with noise, noise notes; ordered, most frames first) and the rendered
// notes, most frames won first, as many as IT's samples, the rendered
// values' room and its instruments leave.
void choose_rendered(const SongWalk& walk, int kept_count, InstrumentWork& w) {
  const RenderVotes& b = w.rendered;
  NoteVotes& r = w.notes;
  for (int c = 0; c < r.count; ++c) r.sample[c] = 0;
  int samples = 0, bi = 0, ri = 0;
  std::uint32_t values = 0;
  int order_of_rendered[max_render_candidates];
  for (int c = 0; c < r.count; ++c) order_of_rendered[c] = c;
  for (int i = 1; i < r.count; ++i) {
    for (int j = i; j > 0 && r.frames[order_of_rendered[j]] > r.frames[order_of_rendered[j - 1]]; --j)
      std::swap(order_of_rendered[j], order_of_rendered[j - 1]);
  }
  int chosen[max_render_candidates];
  int chosen_count = 0;
  while (samples < max_rendered && (bi < b.count || ri < r.count)) {
    if (ri >= r.count || (bi < b.count && b.frames[bi] >= r.frames[order_of_rendered[ri]])) {
      ++bi;
      ++samples;
      continue;
    }
    const int c = order_of_rendered[ri++];
    const std::uint32_t length = rendered_loop(r.notes[c]).length;
    if (values + length > most_rendered_values) continue;
    values += length;
    r.sample[c] = 1;  // numbered once the rendered sounds have theirs
    chosen[chosen_count++] = c;
    ++samples;
  }
  // IT's instruments: the fewest frames give way until the extra ones fit.
  place_rendered(walk, w);
  while (chosen_count > 0 && kept_count + w.render_instruments > max_instruments) {
    r.sample[chosen[--chosen_count]] = 0;
    place_rendered(walk, w);
  }
  w.sounds_chosen = bi;
  for (int k = 0; k < walk.key_count; ++k) w.ranged[k] = w.kept[k] && !w.fully_rendered[k];
}

// The rendered notes chosen, as samples after the rendered sounds.
void add_rendered_notes(InstrumentWork& w, ChipSounds& sounds) {
  NoteVotes& r = w.notes;
  sounds.rendered_count = 0;
  for (int c = 0; c < r.count; ++c) {
    if (r.sample[c] == 0) continue;
    const int index = sounds.rendered_count++;
    sounds.rendered[index] = r.notes[c];
    const RenderedLoop loop = rendered_loop(r.notes[c]);
    const int it_note = r.reference_note[c] + first_it_note;
    ChipSample& s = sounds.samples[sounds.sample_count++];
    s = ChipSample{};
    s.kind = wave_rendered;
    s.c5_speed = static_cast<std::uint32_t>(std::lround(rendered_rate * std::exp2((middle_it_note - it_note) / 12.0)));
    s.length = loop.length;
    s.loop_begin = loop.loop_begin;
    s.rendered = static_cast<std::uint8_t>(index);
    s.sixteen_bit = true;
    static constexpr char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
    const int note = r.reference_note[c];
    std::snprintf(s.name, sizeof s.name, "AY note %c%c%d, %d frames", names[2 * (note % 12)], names[2 * (note % 12) + 1],
                  (note / 12 + 1) % 10, r.notes[c].frame_count);
    r.sample[c] = sounds.sample_count;
  }
}

// The played note and sample of each rendered note of key `k`, 0 for none.
void rendered_table(const InstrumentWork& w, int k, std::uint8_t* played, std::uint8_t* sample) {
  const NoteVotes& r = w.notes;
  for (int note = 0; note < player_notes; ++note) played[note] = sample[note] = 0;
  for (int m = 0; m < r.member_count; ++m) {
    const RenderMember& member = r.members[m];
    if (member.key != k || r.sample[member.candidate] == 0) continue;
    sample[member.note] = static_cast<std::uint8_t>(r.sample[member.candidate]);
    played[member.note] = static_cast<std::uint8_t>(
        std::clamp(r.reference_note[member.candidate] + first_it_note + member.semitones, 0, it_notes - 1));
  }
}

// Each kept key's instruments, one a note range, numbered in key order,
// then the extra instruments of rendered notes.
void build_instruments(const KeyModules& modules, const Tunings& tunings, const VolumeTable* user_volumes,
                       SongWalk& walk, InstrumentWork& w, ChipSounds& sounds) {
  int number = 0;
  std::uint8_t played[player_notes], sample[player_notes];
  // A rendered note holds the chip's levels at channel volume 15: the
  // column of a lower volume is the DAC's level of it (or the user's table).
  const VolumeTable& rendered_columns = user_volumes != nullptr ? *user_volumes : chip_sounds_volume_table;
  for (int k = 0; k < walk.key_count; ++k) {
    if (!w.kept[k]) continue;
    if (w.fully_rendered[k]) {
      ChipInstrument& instrument = sounds.instruments[number];
      instrument = ChipInstrument{};
      name_instrument(instrument, walk.keys[k].key, 0, player_notes - 1, true);
      rendered_table(w, k, played, sample);
      rendered_instrument(played, sample, instrument);
      instrument.columns = rendered_columns;
      for (int note = 0; note < player_notes; ++note) w.note_instrument[k][note] = static_cast<std::uint8_t>(number);
      ++number;
      continue;
    }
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
      if (w.noise.of_key[k] >= 0) {
        RenderedSound rendered{};
        rendered.kind = RenderedKind::noise_note;
        rendered.noise_note = w.noise.of_key[k];
        const int b = find_rendered(tunings, rendered);
        if (b >= 0) {  // the sample holds the levels, as a rendered note's does
          noise_note_instrument(tunings.first_rendered + b, instrument);
          instrument.columns = rendered_columns;
        }
      }
    }
  }
  // The extra instruments: each holds the rendered notes of the keys placed in it.
  const int first_extra = number;
  for (int i = 0; i < w.render_instruments; ++i) {
    std::uint8_t all_played[player_notes] = {}, all_sample[player_notes] = {};
    int first_key = -1, keys = 0;
    for (int k = 0; k < walk.key_count; ++k) {
      if (w.render_instrument[k] != i) continue;
      rendered_table(w, k, played, sample);
      for (int note = 0; note < player_notes; ++note) {
        if (sample[note] == 0) continue;
        all_played[note] = played[note];
        all_sample[note] = sample[note];
        w.note_instrument[k][note] = static_cast<std::uint8_t>(first_extra + i);
      }
      if (first_key < 0) first_key = k;
      ++keys;
    }
    ChipInstrument& instrument = sounds.instruments[number++];
    instrument = ChipInstrument{};
    name_rendered_instrument(instrument, walk.keys[first_key].key, keys);
    rendered_instrument(all_played, all_sample, instrument);
    instrument.columns = rendered_columns;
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
  w.notes.count = 0;
  w.notes.member_count = 0;
  w.noise.count = 0;
  for (int k = 0; k < walk.key_count; ++k) {
    w.key_groups[k] = 1;
    w.noise.of_key[k] = -1;
    if (!w.kept[k]) continue;
    const int module = walk.keys[k].key.module;
    analyse_sound(*modules.images[module], walk.keys[k], w.sound);
    split_key(modules.tunings[module], w.sound, walk.keys[k], w.splits[k]);
    count_rendered(modules.tunings[module], w.sound, walk.keys[k], w.rendered);
    // A sound of the noise alone renders as its noise note, whatever its notes.
    if (!count_noise_note(w.sound, walk.keys[k], k, w.noise, w.rendered))
      count_rendered_notes(modules.tunings[module], w.sound, walk.keys[k], k, w.notes);
  }
  order_rendered(w.rendered);
  choose_rendered(walk, kept_count, w);
  add_note_ranges(w.splits, w.ranged, walk.key_count, max_instruments - kept_count - w.render_instruments,
                  w.key_groups);

  Tunings tunings = make_samples(modules.tunings[0], sounds);
  add_rendered(w.rendered.sounds, w.sounds_chosen, NoiseNoteChoice{w.noise.notes, w.noise.pt3_sample, w.noise.module},
               tunings, sounds);
  add_rendered_notes(w, sounds);
  build_instruments(modules, tunings, user_volumes, walk, w, sounds);

  for (int slot = 0; slot < sounds.slot_count; ++slot) {
    for (int row = 0; row < grid_rows; ++row) {
      for (int c = 0; c < chip_channels; ++c) {
        const int key = walk.cell_key[slot][row][c];
        const int note = walk.cell_note[slot][row][c];
        sounds.cell_instrument[slot][row][c] =
            static_cast<std::uint8_t>(key == 0 ? 0 : w.note_instrument[key - 1][note] + 1);
        // A cell without a note whose row changes the note's sound.
        const int change = walk.change_key[slot][row][c];
        sounds.cell_sound_note[slot][row][c] = 0;
        if (key != 0 || change == 0 || walk.change_void[slot][row][c]) continue;
        const int in_force = walk.change_note[slot][row][c];
        sounds.cell_sound_note[slot][row][c] = static_cast<std::uint8_t>(in_force + 1);
        sounds.cell_instrument[slot][row][c] = static_cast<std::uint8_t>(w.note_instrument[change - 1][in_force] + 1);
        sounds.cell_volume[slot][row][c] = walk.change_volume[slot][row][c];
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
