#include "it/it_writer.h"

#include <cstdint>
#include <cstring>

#include "base/checked_file.h"
#include "it/it_header.h"
#include "it/it_instruments.h"
#include "it/pattern_packer.h"

namespace kestro {
namespace {

constexpr unsigned order_end = 255;  // order list end marker

static_assert(max_song_orders == max_it_orders && max_song_patterns == max_it_patterns &&
              max_song_rows == max_it_rows && max_song_instruments == max_it_instruments &&
              max_song_samples == max_it_samples && max_song_channels == max_it_channels);

// OrdNum: every position, then the end marker where the list has room for it.
// A full 256-position song leaves the marker out; players wrap to order 0
// after the last entry as they would at the 255, and the closing copy's jump
// loops first anyway.
int it_order_count(const Song& song) {
  constexpr int most = static_cast<int>(max_it_orders);
  return song.order_count < most ? song.order_count + 1 : most;
}

void write_header(ItModuleBuffer& out, const Song& song) {
  ItHeader header = it_header_template();
  std::snprintf(header.song_name, sizeof header.song_name, "%.25s", song.name);
  store_le16(header.ord_num, static_cast<std::uint16_t>(it_order_count(song)));
  store_le16(header.ins_num, static_cast<std::uint16_t>(song.instrument_count));
  store_le16(header.smp_num, static_cast<std::uint16_t>(song.sample_count));
  store_le16(header.pat_num, static_cast<std::uint16_t>(song.pattern_count));
  header.is = song.initial_speed;
  header.it = song.initial_tempo;
  // Channels past those the song uses are switched off (their pan's top bit).
  for (int c = song.enabled_channels; c < song_all_channels; ++c) header.chnl_pan[c] |= it_channel_disabled;
  put_block(out, &header, sizeof header);
}

void write_order_list(ItModuleBuffer& out, const Song& song) {
  put_block(out, song.orders, static_cast<std::size_t>(song.order_count));
  if (it_order_count(song) > song.order_count) put_byte(out, order_end);
}

void write_song_message(ItModuleBuffer& out, const Song& song) {
  const std::uint32_t message = out.length;
  // M stays below 65536, so the field's two high bytes keep the template's zeros.
  patch_le16(out, msg_offset_field, message);
  put_block(out, song.message, std::strlen(song.message) + 1);  // with its closing 0
  patch_le16(out, msg_length_field, out.length - message);
}

// The instruments, then the sample headers, each pointed at from its table.
// Returns where the sample headers start.
std::uint32_t write_instruments_and_samples(ItModuleBuffer& out, const Song& song, std::uint32_t instrument_table,
                                            std::uint32_t sample_table) {
  for (int i = 0; i < song.instrument_count; ++i) {
    patch_le32(out, instrument_table + 4 * static_cast<std::uint32_t>(i), out.length);
    put_instrument(out, song.instruments[i]);
  }
  const std::uint32_t sample_headers = out.length;
  for (int s = 0; s < song.sample_count; ++s) {
    patch_le32(out, sample_table + 4 * static_cast<std::uint32_t>(s), out.length);
    put_sample_header(out, song.samples[s]);
  }
  return sample_headers;
}

// The sample data follows the assembled module: each header gets its place.
void place_sample_data(ItModuleBuffer& out, const Song& song, std::uint32_t sample_headers) {
  std::uint32_t at = out.length;
  for (int s = 0; s < song.sample_count; ++s) {
    patch_le32(out, sample_headers + static_cast<std::uint32_t>(s) * sample_header_size + sample_pointer_field, at);
    at += song.samples[s].length * (song.samples[s].sixteen_bit ? 2 : 1);
  }
}

// One pattern: its pointer, the 8-byte header, the packed rows, and its
// Length once they are put.
void write_pattern(ItModuleBuffer& out, const Song& song, int k, std::uint32_t pointer_field) {
  const SongPattern& pattern = song.patterns[k];
  const std::uint32_t start = out.length;
  patch_le32(out, pointer_field, start);
  put_le16(out, 0);  // Length, patched below
  put_le16(out, static_cast<std::uint32_t>(pattern.rows));
  put_le32(out, 0);  // reserved
  pack_pattern_rows(out, song, k, pattern.rows);
  patch_le16(out, start, out.length - start - pattern_header_size);  // Length
}

// The whole module, front to back.
void assemble_it_module(ItModuleBuffer& out, const Song& song) {
  out.length = 0;
  write_header(out, song);
  write_order_list(out, song);

  const std::uint32_t instrument_table = out.length;
  for (int i = 0; i < song.instrument_count + song.sample_count; ++i) put_le32(out, 0);  // filled as written
  const std::uint32_t sample_table = instrument_table + 4 * static_cast<std::uint32_t>(song.instrument_count);
  const std::uint32_t pointer_table = out.length;
  for (int k = 0; k < song.pattern_count; ++k) put_le32(out, 0);  // filled as patterns are written
  write_song_message(out, song);
  const std::uint32_t sample_headers = write_instruments_and_samples(out, song, instrument_table, sample_table);

  for (int k = 0; k < song.pattern_count; ++k) {
    if (song.patterns[k].rows == 0) continue;  // its pointer stays 0
    write_pattern(out, song, k, pointer_table + 4 * static_cast<std::uint32_t>(k));
  }
  place_sample_data(out, song, sample_headers);
}

}  // namespace

std::FILE* open_it_file(const char* path, system::StagedOutput& output) {
  std::FILE* file = checked_open_output(path, output);
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

void write_it_stream(std::FILE* file, const Song& song, ItModuleBuffer& buffer) {
  assemble_it_module(buffer, song);
  checked_write_block(buffer.bytes, buffer.length, file);
  write_sample_data(file, song);
}

}  // namespace kestro
