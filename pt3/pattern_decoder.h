// The pattern decoder: PT3 channel streams into the RowGrid.
//
// A pattern is three channel streams, A, B and C. The pattern table (its
// offset is the header word at 103) has 6 bytes per pattern: the three
// streams' offsets, little-endian.
#pragma once

#include <cstdint>

#include "pt3/module_image.h"
#include "pt3/row_grid.h"

namespace kestro {

// Decodes one channel stream into the grid: that channel's cells, the rows'
// envelope periods, and for channel 1 (B) the noise. Returns the row count,
// the 8-bit row index when the stream ends. A stream with no rows, a stream
// row that begins at row 200 or later, or a read past the module ends the
// run with "\nIncorrect pt3-file!\n\n".
std::uint8_t decode_pattern(const ModuleImage& image, RowGrid& grid, std::uint16_t stream_offset,
                            std::uint8_t channel);

// Offset of a channel's stream from the pattern table entry of `pattern`.
std::uint16_t pattern_stream_offset(const ModuleImage& image, std::uint8_t pattern, std::uint8_t channel);

// What both consumers do for a pattern: clear the grid, decode A, B and C in
// that order. The pattern's row count is channel C's.
std::uint8_t decode_pattern_channels(const ModuleImage& image, RowGrid& grid, std::uint8_t pattern);

}  // namespace kestro
