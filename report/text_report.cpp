#include "report/text_report.h"

namespace kestro {

void write_text_report(const char*, const ModuleImage&, const SongOrder&, RowGrid&) {}

}  // namespace kestro
