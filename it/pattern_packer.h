// Packing a song pattern's rows into IT pattern data: for each row, an
// entry for each channel whose cell holds something, then the row's end.
#pragma once

#include "it/it_module_buffer.h"
#include "song/song.h"

namespace kestro {

// Puts rows 0..end_row−1 of the song's pattern `pattern` as packed IT rows.
void pack_pattern_rows(ItModuleBuffer& out, const Song& song, int pattern, int end_row);

}  // namespace kestro
