// The report of a TurboSound song: its form and where each module lies,
// each module's sections as a one-chip report writes them, then how the IT
// module plays both chips: the order pairs, the loop, the rows given a note
// delay, and the channel map.
#pragma once

#include "chip/pt3_player.h"
#include "pt3/row_grid.h"
#include "translate/two_chip_plan.h"

namespace kestro {

// Opens `path` with "wb" and writes the whole report. Every failure ends the
// run; what was written before it stays in the file.
void write_two_chip_report(const char* path, const chip::TwoChipSong& chips, const TwoChipPlan& plan, RowGrid& grid);

}  // namespace kestro
