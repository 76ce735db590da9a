/*
 * Empties a RowGrid by assigning a value-initialised one, all zeros.
 */
#include "pt3/row_grid.h"

namespace kestro {

void clear_grid(RowGrid& grid) { grid = RowGrid{}; }

}  // namespace kestro
