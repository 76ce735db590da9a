// The one option that replaces the VolumeTable, "/vN1,N2,...,N15".
#pragma once

#include "base/volume_table.h"

namespace kestro {

// True when the first argument is the volume option: "/v" or "/V" followed
// only by digits, commas, spaces, tabs, "+" and "-". A rooted path such as
// "/var/music/song.pt3" is a file name.
bool is_volume_option(const char* argument);

// Reads 15 numbers after "/v" into entries 1..15 (text after the fifteenth is
// ignored). Fewer than 15 numbers, a value above 64 or a negative value other
// than 0 ends the run with "Error: incorrect volume table!".
void apply_volume_option(const char* argument, VolumeTable& table);

}  // namespace kestro
