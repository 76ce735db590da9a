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

// With "/s" and without "/v": a note's level on the chip is the AY level of
// its channel volume at full amplitude, so the table follows the AY's own
// levels (64 times the DAC's amplitude, chip/ay_chip.h), not 3 dB a step;
// the chip plays every volume 1..15 (volume 1 some 40 dB under 15, quiet but
// heard), so none of them becomes IT volume 0.
inline constexpr VolumeTable chip_sounds_volume_table = {
    {0, 1, 1, 1, 2, 3, 4, 7, 8, 14, 19, 25, 33, 41, 52, 64}};

}  // namespace kestro
