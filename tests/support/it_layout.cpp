/*
 * Builds the bytes a test expects in an IT module and takes a written module apart again. The
 * building half appends fields one after another, low byte first, to a growing byte vector. The
 * reading half follows the header to the tables and from there to the patterns, checking each
 * range against the file size before it is used. Packed pattern rows are left as bytes by
 * read_it_module; read_entries decodes them in a separate step. Malformed input ends in an
 * exception rather than a partial result.
 */
#include "tests/support/it_layout.h"

#include <stdexcept>

namespace kestro::testing {

// `more` must be a different vector from `to`: insert does not accept a range taken from the
// vector it is growing.
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Only the low 16 bits are kept: 0x12345 is appended as 45 23.
void append_le16(Bytes& to, std::uint32_t value) {
  to.push_back(static_cast<std::uint8_t>(value));
  to.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_le32(Bytes& to, std::uint32_t value) {
  append_le16(to, value & 0xFFFF);
  append_le16(to, value >> 16);
}

Bytes it_header_bytes(const ItHeaderFields& fields) {
  Bytes header;
  append(header, {'I', 'M', 'P', 'M'});
  Bytes name(26, 0);
  // The name field has 26 bytes and at most 25 are filled, so a longer name is cut and the last
  // byte stays 0.
  for (std::size_t i = 0; i < fields.song_name.size() && i < 25; ++i) name[i] = static_cast<std::uint8_t>(fields.song_name[i]);
  append(header, name);
  append(header, {0x04, 0x10});        // PHiligt
  append_le16(header, fields.ord_num);  // OrdNum
  append_le16(header, 0);               // InsNum
  append_le16(header, 0);               // SmpNum
  append_le16(header, fields.pat_num);  // PatNum
  append_le16(header, 0x0217);          // Cwt/v
  append_le16(header, 0x0214);          // Cmwt
  append_le16(header, 0x000D);          // Flags
  append_le16(header, 0x0007);          // Special
  append(header, {128, 48, fields.initial_speed, 125, 128, 0});  // GV MV IS IT Sep PWD
  append_le16(header, fields.message_length);
  append_le32(header, fields.message_offset);
  append(header, {0x4E, 0xAF, 0x09, 0xE4});  // Reserved
  append(header, Bytes(64, 32));             // Chnl Pan
  append(header, Bytes(64, 64));             // Chnl Vol
  // Catches a field added, dropped or resized above, which would shift everything after it.
  if (header.size() != 192) throw std::logic_error("IT header is not 192 bytes");
  return header;
}

Bytes it_song_message(const std::string& title, const std::string& author) {
  const std::string text = "Music: " + title + "\r   by: " + author;
  Bytes message(text.begin(), text.end());
  message.push_back(0);
  return message;
}

// Nothing is cut when there are more rows than `total_rows`. With 3 rows given out of 64, 61 zero
// bytes follow them.
Bytes packed_rows(const std::vector<std::string>& rows, int total_rows) {
  Bytes packed;
  for (const std::string& row : rows) append(packed, hex_bytes(row));
  for (int r = static_cast<int>(rows.size()); r < total_rows; ++r) packed.push_back(0);
  return packed;
}

// The length field counts the packed bytes only, not the 8 bytes of header in front of them.
Bytes it_pattern_bytes(int rows, const Bytes& packed) {
  Bytes pattern;
  append_le16(pattern, static_cast<std::uint32_t>(packed.size()));
  append_le16(pattern, static_cast<std::uint32_t>(rows));
  append_le32(pattern, 0);
  append(pattern, packed);
  return pattern;
}

namespace {

void need(const Bytes& file, std::size_t at, std::size_t size) {
  if (at + size > file.size()) throw std::runtime_error("IT module cut short");
}

// Goes from the last byte down to the first, so the bytes 34 12 give 0x12 and then 0x1234.
std::uint32_t le(const Bytes& file, std::size_t at, int size) {
  need(file, at, static_cast<std::size_t>(size));
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | file[at + static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

ItModule read_it_module(const Bytes& file) {
  // The size is tested first, so the signature and the counts below are read from bytes that
  // exist.
  if (file.size() < 192 || file[0] != 'I' || file[1] != 'M' || file[2] != 'P' || file[3] != 'M') {
    throw std::runtime_error("not an IT module");
  }
  ItModule module;
  module.ord_num = static_cast<int>(le(file, 32, 2));
  module.ins_num = static_cast<int>(le(file, 34, 2));
  module.smp_num = static_cast<int>(le(file, 36, 2));
  module.pat_num = static_cast<int>(le(file, 38, 2));
  // The tables follow the header without gaps: one byte per order, then four per pointer. With 3
  // orders, 2 instruments and 1 sample, the instrument pointers start at 195, the sample pointers
  // at 203 and the pattern pointers at 207.
  const std::size_t orders = 192;
  const std::size_t instrument_pointers = orders + static_cast<std::size_t>(module.ord_num);
  const std::size_t sample_pointers = instrument_pointers + 4 * static_cast<std::size_t>(module.ins_num);
  const std::size_t pointers = sample_pointers + 4 * static_cast<std::size_t>(module.smp_num);
  // This is the last table, so its check also covers the order list and the pointers before it.
  need(file, pointers, 4 * static_cast<std::size_t>(module.pat_num));
  module.order_list.assign(file.begin() + orders, file.begin() + static_cast<long>(instrument_pointers));
  for (int i = 0; i < module.ins_num; ++i) {
    module.instrument_offsets.push_back(le(file, instrument_pointers + 4 * static_cast<std::size_t>(i), 4));
    need(file, module.instrument_offsets.back(), 554);
  }
  for (int i = 0; i < module.smp_num; ++i) {
    module.sample_offsets.push_back(le(file, sample_pointers + 4 * static_cast<std::size_t>(i), 4));
    need(file, module.sample_offsets.back(), 80);
  }
  for (int k = 0; k < module.pat_num; ++k) {
    ItPattern pattern;
    pattern.offset = le(file, pointers + 4 * static_cast<std::size_t>(k), 4);
    // A pattern with offset 0 is still added below, empty, so that an index into `patterns`
    // remains the pattern number.
    if (pattern.offset != 0) {
      pattern.length = static_cast<int>(le(file, pattern.offset, 2));
      pattern.rows = static_cast<int>(le(file, pattern.offset + 2, 2));
      need(file, pattern.offset + 8, static_cast<std::size_t>(pattern.length));
      const auto begin = file.begin() + static_cast<long>(pattern.offset) + 8;
      pattern.packed.assign(begin, begin + pattern.length);
    }
    module.patterns.push_back(pattern);
  }
  return module;
}

// Bytes are taken through `next`, which moves one shared position. A channel byte of 0 closes the
// row, so 81 01 3C 00 00 gives one entry (row 0, channel 1, note 60) and then an empty row 1. Data
// that stops before a row is closed throws.
std::vector<ItEntry> read_entries(const Bytes& packed) {
  std::vector<ItEntry> entries;
  std::size_t at = 0;
  auto next = [&] {
    if (at >= packed.size()) throw std::runtime_error("packed rows cut short");
    return static_cast<int>(packed[at++]);
  };
  for (int row = 0; at < packed.size(); ++row) {
    for (int channel_byte; (channel_byte = next()) != 0;) {
      if (channel_byte < 129) throw std::runtime_error("channel entry without a mask byte");
      const int mask = next();
      // Only the four low bits, which announce values stored in the entry itself, are accepted.
      // The higher bits of the format repeat a channel's earlier values, and this reader keeps
      // none.
      if (mask == 0 || mask > 15) throw std::runtime_error("unexpected mask " + std::to_string(mask));
      ItEntry entry;
      entry.row = row;
      entry.channel = channel_byte - 128;
      // The order of these reads is the order of the bytes in the entry; swapping two of them
      // would misread the rest of the stream.
      if (mask & 1) entry.note = next();
      if (mask & 2) entry.instrument = next();
      if (mask & 4) entry.volume = next();
      if (mask & 8) {
        entry.command = next();
        entry.value = next();
      }
      entries.push_back(entry);
    }
  }
  return entries;
}

std::string to_hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace kestro::testing
