// IT numbers are little-endian: low byte first. All of the writer's
// multi-byte stores go through these.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/checked_file.h"

namespace kestro {

inline void store_le16(std::uint8_t* field, std::uint16_t value) {
  field[0] = static_cast<std::uint8_t>(value);
  field[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_le16(std::uint32_t value, std::FILE* file) {
  checked_put_byte(value, file);
  checked_put_byte(value >> 8, file);
}

inline void put_le32(std::uint32_t value, std::FILE* file) {
  put_le16(value, file);
  put_le16(value >> 16, file);
}

}  // namespace kestro
