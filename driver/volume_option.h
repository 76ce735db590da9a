// The VolumeTable and the one option that replaces it, "/vN1,N2,...,N15".
#pragma once

#include <cstdint>

namespace kestro {

// PT3 volume 0..15 to IT volume-column value 0..64. Entry 0 is always 0.
struct VolumeTable {
  std::uint16_t entries[16];
};

inline constexpr VolumeTable builtin_volume_table = {
    {0, 0, 0, 1, 1, 2, 2, 4, 5, 8, 11, 16, 22, 32, 45, 64}};

// True when the first argument is the volume option: "/v" or "/V" followed
// only by digits, commas, spaces, tabs, "+" and "-". A rooted path such as
// "/var/music/song.pt3" is a file name.
bool is_volume_option(const char* argument);

// Reads 15 numbers after "/v" into entries 1..15 (text after the fifteenth is
// ignored). Fewer than 15 numbers, a value above 64 or a negative value other
// than 0 ends the run with "Error: incorrect volume table!".
void apply_volume_option(const char* argument, VolumeTable& table);

}  // namespace kestro
