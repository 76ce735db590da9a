// The report of a TurboSound song: its form and where each module lies,
// each module's sections as a one-chip report writes them, then how the IT
// module plays both chips: the order pairs, the loop, the rows given a note
// delay, and the channel map.
#pragma once

#include "chip/pt3_player.h"
#include "pt3/row_grid.h"
#include "system/outputs.h"
#include "translate/two_chip_plan.h"

namespace kestro {

// Opens `path` as an output of the run (base/checked_file.h) and writes the
// whole report, then closes it, to be put in place with the run's other
// output. Every failure ends the run.
void write_two_chip_report(const char* path, system::StagedOutput& output, const chip::TwoChipSong& chips,
                           const TwoChipPlan& plan, RowGrid& grid);

}  // namespace kestro
