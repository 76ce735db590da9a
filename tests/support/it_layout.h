// The IT module as the tests expect it, built from the published layout
// rather than from the writer, and a reader that takes a written module apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"

namespace kestro::testing {

// The song's own fields of the 192-byte header; every other byte is fixed.
struct ItHeaderFields {
  std::string song_name;  // at most 25 characters
  std::uint16_t ord_num = 0;
  std::uint16_t pat_num = 0;
  std::uint8_t initial_speed = 0;
  std::uint16_t message_length = 0;
  std::uint32_t message_offset = 0;
};

// The 192 header bytes, field by field.
Bytes it_header_bytes(const ItHeaderFields& fields);

// "Music: title\r   by: author\0"
Bytes it_song_message(const std::string& title, const std::string& author);

// Packed rows: the given rows (hex, each closed by its own 00), then a lone 00
// for every further row up to `total_rows`.
Bytes packed_rows(const std::vector<std::string>& rows, int total_rows);

// An expected pattern as written: 8-byte header (Length, Rows, 4 reserved) and rows.
Bytes it_pattern_bytes(int rows, const Bytes& packed);

void append(Bytes& to, const Bytes& more);
void append_le16(Bytes& to, std::uint32_t value);
void append_le32(Bytes& to, std::uint32_t value);

// A written IT module taken apart through its own header and pointer table.
struct ItPattern {
  std::uint32_t offset = 0;  // 0: no pattern written for this number
  int length = 0;            // the Length field
  int rows = 0;              // the Rows field
  Bytes packed;              // the Length bytes after the pattern header
};
struct ItModule {
  int ord_num = 0;
  int ins_num = 0;
  int smp_num = 0;
  int pat_num = 0;
  Bytes order_list;
  std::vector<std::uint32_t> instrument_offsets;  // of the 554-byte records
  std::vector<std::uint32_t> sample_offsets;      // of the 80-byte records
  std::vector<ItPattern> patterns;
};
// Throws std::runtime_error when the bytes do not hold what the header says.
ItModule read_it_module(const Bytes& file);

// One channel entry of the packed rows; fields the mask leaves out are -1.
struct ItEntry {
  int row = 0;
  int channel = 0;  // IT channel 1..64
  int note = -1, instrument = -1, volume = -1, command = -1, value = -1;
};
// Throws std::runtime_error on a mask this writer never uses or a cut entry.
std::vector<ItEntry> read_entries(const Bytes& packed);

std::string to_hex(const Bytes& bytes);  // "81 0F 24", for readable failures

}  // namespace kestro::testing
