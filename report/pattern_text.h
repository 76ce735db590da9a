// A decoded pattern as report lines, one per row.
#pragma once

#include <cstdio>

#include "pt3/row_grid.h"

namespace kestro {

void write_pattern_rows(std::FILE* file, const RowGrid& grid, int row_count);

}  // namespace kestro
