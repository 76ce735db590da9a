// IT numbers are little-endian: low byte first. All of the writer's
// multi-byte stores go through these.
#pragma once

#include <cstdint>

namespace kestro {

inline void store_le16(std::uint8_t* field, std::uint32_t value) {
  field[0] = static_cast<std::uint8_t>(value);
  field[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void store_le32(std::uint8_t* field, std::uint32_t value) {
  store_le16(field, value);
  store_le16(field + 2, value >> 16);
}

}  // namespace kestro
