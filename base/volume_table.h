// The VolumeTable: how a PT3 volume becomes an IT volume. kestro's option
// "/v" fills it (driver/volume_option.h); the conversion reads it.
#pragma once

#include <cstdint>

namespace kestro {

// PT3 volume 0..15 to IT volume-column value 0..64. Entry 0 is always 0.
struct VolumeTable {
  std::uint16_t entries[16];
};

inline constexpr VolumeTable builtin_volume_table = {
    {0, 0, 0, 1, 1, 2, 2, 4, 5, 8, 11, 16, 22, 32, 45, 64}};

}  // namespace kestro
