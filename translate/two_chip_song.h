// The translation of a TurboSound song (pt3/turbosound.h): both chips' PT3
// patterns become one IT song as its plan lays them out
// (translate/two_chip_plan.h). Channels 1..3 are chip 1's A, B, C, 4..6
// chip 2's, then the flow channel (set speed, a jump or break that found no
// free command slot) and its overflow. Each chip's cells follow the same
// rules as one chip's (translate/cell_rules.h); a chip's row read after the
// IT row began gets a note delay (SDx) in its cells that start a note.
#pragma once

#include "base/volume_table.h"
#include "chip/chip_sounds.h"
#include "chip/pt3_player.h"
#include "pt3/row_grid.h"
#include "song/song.h"
#include "translate/two_chip_plan.h"

namespace kestro {

inline constexpr int two_chip_flow_channel = turbosound_chips * channel_count;  // channel 7, 0-based 6

// The chip sounds (/s) of both chips, each chip's cells marked where the
// plan lays its rows.
void build_two_chip_song_sounds(const chip::TwoChipSong& chips, const TwoChipPlan& plan,
                                const VolumeTable* user_volumes, chip::ChipSounds& sounds);

// Fills `song` from the plan, decoding each chip's patterns into its own
// grid as the rows need them. `sounds`, when given, adds the chip's
// instruments and samples. The name and message come from module 1's
// title and author; the message names module 2's too where they differ.
// Ends the run with "\nIncorrect pt3-file!\n\n" for a tempo of 0 in module
// 1 or wherever decoding meets a malformed stream.
void translate_two_chip_song(const chip::TwoChipSong& chips, const TwoChipPlan& plan, const VolumeTable& volumes,
                             const chip::ChipSounds* sounds, RowGrid (&grids)[turbosound_chips], Song& song);

}  // namespace kestro
