#include "report/pattern_text.h"

namespace kestro {

void write_pattern_rows(std::FILE*, const RowGrid&, int) {}

}  // namespace kestro
