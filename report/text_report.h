// The plain-text report of the PT3 module, written when a text-file is named.
#pragma once

#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"

namespace kestro {

void write_text_report(const char* path, const ModuleImage& image, const SongOrder& order, RowGrid& grid);

}  // namespace kestro
