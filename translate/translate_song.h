// The translation step: the PT3 module (its image, song order and decoded
// patterns) becomes the IT-shaped Song that the IT writer lays out. Every
// PT3-to-IT rule lives here: the pattern numbering, note, sample and volume
// mapping, the effect translation and the effects carried over the rows
// after them, the song's flow (set speed, the jump to the loop position, the
// break that ends a short pattern), and with chip sounds (/s) the marks the
// song walk left (instruments, volumes stated, cuts, run-in and realigned
// tremor).
#pragma once

#include "chip/chip_sounds.h"
#include "base/volume_table.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "song/song.h"

namespace kestro {

// The chip sounds (/s) of the module, their cells marked on the IT patterns
// as the translation numbers them (pattern_numbering.h). `user_volumes`: the
// table of `/v`, or nullptr where the instruments' levels are fitted to the
// chip's (chip/chip_sounds.h).
void build_song_sounds(const ModuleImage& image, const SongOrder& order, const VolumeTable* user_volumes,
                       chip::ChipSounds& sounds);

// Fills `song`, decoding each played pattern once into `grid`. `sounds`,
// when given, adds the chip's instruments and samples. Ends the run with
// "\nIncorrect pt3-file!\n\n" for a tempo of 0, a set speed of 0 in a
// pattern, a pattern of more rows than IT holds, or wherever decoding meets
// a malformed stream.
void translate_song(const ModuleImage& image, const SongOrder& order, const VolumeTable& volumes,
                    const chip::ChipSounds* sounds, RowGrid& grid, Song& song);

}  // namespace kestro
