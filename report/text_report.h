// The plain-text report of the PT3 module, written when a text-file is named.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "system/outputs.h"

namespace kestro {

// Opens `path` as an output of the run (base/checked_file.h) and writes the
// whole report: header, positions, every used pattern as rows, samples,
// ornaments; then closes it, to be put in place with the run's other output.
// Every failure ends the run.
void write_text_report(const char* path, system::StagedOutput& output, const ModuleImage& image,
                       const SongOrder& order, RowGrid& grid);

// The report's sections for one module, into an open file: header,
// positions, every used pattern as rows, samples, ornaments.
void write_module_report(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid);

// One line each, CR LF included; a failed write ends the run.
// Position `position` plays `position_byte` / 3; "*" from `loop_position` on.
void write_position_line(std::FILE* file, int position, std::uint8_t position_byte, std::uint8_t loop_position);
// Line `line` of a sample whose loop line is `loop`.
void write_sample_line(std::FILE* file, int line, std::uint8_t loop, std::uint8_t b0, std::uint8_t b1,
                       std::uint16_t w);
// Step `step` of an ornament whose loop step is `loop`; `value` is the step byte.
void write_ornament_step(std::FILE* file, int step, std::uint8_t loop, std::uint8_t value);

}  // namespace kestro
