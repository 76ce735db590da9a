// The IT module assembled in memory, then written to its file in one block.
//
// The writer puts the module's bytes front to back as the file and patches
// the fields that become known only later (the pattern pointers, every
// pattern's Length, MsgLgth and Message Offset) in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "it/byte_order.h"

namespace kestro {

inline constexpr std::uint32_t max_it_orders = 256;    // the most entries an IT order list holds
inline constexpr std::uint32_t max_it_patterns = 200;  // Impulse Tracker's limit
inline constexpr std::uint32_t max_it_rows = 200;      // the most rows an IT pattern holds
inline constexpr std::uint32_t max_it_channels = 8;    // the most channels the writer is given
inline constexpr std::uint32_t pattern_header_size = 8;  // Length (2), Rows (2), reserved (4)
inline constexpr std::uint32_t max_it_instruments = 99;  // with /s; none without
inline constexpr std::uint32_t max_it_samples = 99;      // with /s: the chip's waveforms and buzzers
inline constexpr std::uint32_t instrument_size = 554;    // IMPI record
inline constexpr std::uint32_t sample_header_size = 80;  // IMPS record

// The largest IT module the writer produces, section by section in file
// order: a song of both chips (six chip channels) with every pattern IT
// allows, each of 200 rows, every cell with note, instrument, volume and
// effect. A one-chip module of 16384 bytes reaches its 86 patterns: they may
// share channel streams.
namespace it_size_bound {
inline constexpr std::uint32_t header = 192;
inline constexpr std::uint32_t order_list = max_it_orders;
inline constexpr std::uint32_t pointer_table = 4 * (max_it_instruments + max_it_samples + max_it_patterns);
// "Music: " CR "   by: " 0, title and author; a two-chip song's chip 2 line.
inline constexpr std::uint32_t message = 16 + 32 + 32 + 16 + 32 + 32;
inline constexpr std::uint32_t instruments = max_it_instruments * instrument_size;
inline constexpr std::uint32_t sample_headers = max_it_samples * sample_header_size;
// The sample data goes to the file after the buffer, as blocks of its own.
inline constexpr std::uint32_t channel_entry = 7;  // channel, mask, note, instrument, volume, command, value
inline constexpr std::uint32_t flow_entry = 4;     // channel, mask, command, value: set speed, a jump or break
inline constexpr std::uint32_t chip_channels = 6;  // both chips' A, B, C
inline constexpr std::uint32_t row = chip_channels * channel_entry + 2 * flow_entry + 1;  // and the row's end byte
inline constexpr std::uint32_t pattern = pattern_header_size + max_it_rows * row;
inline constexpr std::uint32_t patterns = max_it_patterns * pattern;
// The packer checks the room for a row once, as if every channel had a full entry.
inline constexpr std::uint32_t row_check = max_it_channels * channel_entry + 1;
}  // namespace it_size_bound

inline constexpr std::uint32_t it_module_bound = it_size_bound::header + it_size_bound::order_list +
                                                 it_size_bound::pointer_table + it_size_bound::message +
                                                 it_size_bound::instruments + it_size_bound::sample_headers +
                                                 it_size_bound::patterns + it_size_bound::row_check;

// What the chip sounds (/s) add to the bound: their pointers, instruments and sample headers.
inline constexpr std::uint32_t it_chip_sections_bound = 4 * (max_it_instruments + max_it_samples) +
                                                        it_size_bound::instruments + it_size_bound::sample_headers;

// Fields the writer stores in 2 bytes: Message Offset (its high half stays 0) and Length.
static_assert(it_size_bound::header + it_size_bound::order_list + it_size_bound::pointer_table <= 0xFFFF);
static_assert(it_size_bound::pattern - pattern_header_size <= 0xFFFF);

struct ItModuleBuffer {
  std::uint8_t bytes[it_module_bound];
  std::uint32_t length;  // bytes assembled so far; the file's size once whole
};

// A put past the bound cannot happen (see it_size_bound); were it to, the
// run would end as a failed write does.
[[noreturn]] void fail_it_module_bound();

inline void put_byte(ItModuleBuffer& out, unsigned value) {  // low 8 bits
  if (out.length >= it_module_bound) fail_it_module_bound();
  out.bytes[out.length++] = static_cast<std::uint8_t>(value);
}

inline void put_le16(ItModuleBuffer& out, std::uint32_t value) {
  put_byte(out, value & 0xFF);
  put_byte(out, value >> 8 & 0xFF);
}

inline void put_le32(ItModuleBuffer& out, std::uint32_t value) {
  put_le16(out, value & 0xFFFF);
  put_le16(out, value >> 16);
}

void put_block(ItModuleBuffer& out, const void* data, std::size_t size);
void put_formatted(ItModuleBuffer& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A field at `offset`, already put, filled in now.
void patch_le16(ItModuleBuffer& out, std::uint32_t offset, std::uint32_t value);
void patch_le32(ItModuleBuffer& out, std::uint32_t offset, std::uint32_t value);

}  // namespace kestro
