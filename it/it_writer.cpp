#include "it/it_writer.h"

#include <cstdint>

#include "base/checked_file.h"
#include "base/failure.h"
#include "it/it_header.h"
#include "it/it_instruments.h"
#include "it/pattern_packer.h"
#include "pt3/pattern_decoder.h"

namespace kestro {
namespace {

constexpr unsigned order_end = 255;   // order list end marker
constexpr int min_written_rows = 32;  // shorter patterns are padded and end with a break

// Pattern numbers of the module: the PT3 patterns keep their numbers, and a
// closing copy of the last position's pattern follows when that pattern also
// plays earlier, so that only the copy carries the jump to the loop position.
struct ItPatterns {
  int count;           // PatNum: highest pattern + closing copy + 1
  int closing_copy;    // IT number of the copy, or −1
  int last_pattern;    // PT3 pattern of the last position
};

// OrdNum: every position, then the end marker where the list has room for it.
// A full 256-position song leaves the marker out; players wrap to order 0
// after the last entry as they would at the 255, and the closing copy's jump
// loops first anyway.
int it_order_count(const SongOrder& order) {
  constexpr int most = static_cast<int>(max_it_orders);
  return order.position_count < most ? order.position_count + 1 : most;
}

ItPatterns it_patterns_of(const SongOrder& order) {
  const int last_pattern = order.order_list[order.position_count - 1];
  const bool copy = order.last_pattern_reused != 0;
  return ItPatterns{order.highest_pattern + (copy ? 1 : 0) + 1, copy ? order.highest_pattern + 1 : -1, last_pattern};
}

void write_header(ItModuleBuffer& out, const ModuleImage& image, const SongOrder& order, const ItPatterns& patterns,
                  const chip::ChipSounds* sounds) {
  ItHeader header = it_header_template();
  std::snprintf(header.song_name, sizeof header.song_name, "%.25s", image.song_title);
  store_le16(header.ord_num, static_cast<std::uint16_t>(it_order_count(order)));
  if (sounds != nullptr) {
    store_le16(header.ins_num, static_cast<std::uint16_t>(sounds->instrument_count));
    store_le16(header.smp_num, static_cast<std::uint16_t>(sounds->sample_count));
  }
  store_le16(header.pat_num, static_cast<std::uint16_t>(patterns.count));
  header.is = module_byte(image, pt3_header::tempo);
  if (header.is == 0) fail_bad_module();  // nothing is written yet
  put_block(out, &header, sizeof header);
}

void write_order_list(ItModuleBuffer& out, const SongOrder& order, const ItPatterns& patterns) {
  const int last = order.position_count - 1;
  for (int i = 0; i < last; ++i) put_byte(out, order.order_list[i]);
  put_byte(out, patterns.closing_copy >= 0 ? static_cast<unsigned>(patterns.closing_copy) : order.order_list[last]);
  if (it_order_count(order) > order.position_count) put_byte(out, order_end);
}

void write_song_message(ItModuleBuffer& out, const ModuleImage& image) {
  const std::uint32_t message = out.length;
  // M stays below 65536, so the field's two high bytes keep the template's zeros.
  patch_le16(out, msg_offset_field, message);
  put_formatted(out, "Music: %s\r   by: %s%c", image.song_title, image.song_author, 0);
  patch_le16(out, msg_length_field, out.length - message);
}

void write_pattern(ItModuleBuffer& out, const ModuleImage& image, RowGrid& grid, const VolumeTable& volumes,
                   std::uint32_t pointer_field, int pt3_pattern, bool plays_last, const CellSounds* cells) {
  const std::uint32_t start = out.length;
  patch_le32(out, pointer_field, start);

  const int decoded_rows = decode_pattern_channels(image, grid, static_cast<std::uint8_t>(pt3_pattern));
  if (decoded_rows > static_cast<int>(max_it_rows)) fail_bad_module();  // a last skip past the rows IT can hold
  const int written_rows = decoded_rows < min_written_rows ? min_written_rows : decoded_rows;

  put_le16(out, 0);  // Length, patched below
  put_le16(out, static_cast<std::uint32_t>(written_rows));
  put_le32(out, 0);  // reserved
  pack_pattern_rows(out, image, grid, volumes, decoded_rows, written_rows, plays_last, cells);

  patch_le16(out, start, out.length - start - pattern_header_size);  // Length
}

// The whole module, front to back.
// With chip sounds: the instruments, then the sample headers, each pointed
// at from its table. Returns where the sample headers start.
std::uint32_t write_chip_sounds(ItModuleBuffer& out, const chip::ChipSounds& sounds, std::uint32_t instrument_table,
                                std::uint32_t sample_table, const VolumeTable& volumes) {
  for (int i = 0; i < sounds.instrument_count; ++i) {
    patch_le32(out, instrument_table + 4 * static_cast<std::uint32_t>(i), out.length);
    put_instrument(out, sounds.instruments[i]);
  }
  const std::uint32_t sample_headers = out.length;
  // A note with an instrument starts at the sample's volume: PT3 volume 15.
  const auto volume = static_cast<std::uint8_t>(volumes.entries[15]);
  for (int s = 0; s < sounds.sample_count; ++s) {
    patch_le32(out, sample_table + 4 * static_cast<std::uint32_t>(s), out.length);
    put_sample_header(out, sounds.samples[s], volume);
  }
  return sample_headers;
}

// The sample data follows the assembled module: each header gets its place.
void place_sample_data(ItModuleBuffer& out, const chip::ChipSounds& sounds, std::uint32_t sample_headers) {
  std::uint32_t at = out.length;
  for (int s = 0; s < sounds.sample_count; ++s) {
    patch_le32(out, sample_headers + static_cast<std::uint32_t>(s) * sample_header_size + sample_pointer_field, at);
    at += sample_data_size(sounds.samples[s]);
  }
}

void assemble_it_module(ItModuleBuffer& out, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                        const VolumeTable& volumes, const chip::ChipSounds* sounds) {
  const ItPatterns patterns = it_patterns_of(order);
  write_header(out, image, order, patterns, sounds);
  write_order_list(out, order, patterns);

  const std::uint32_t instrument_table = out.length;
  const int instruments = sounds != nullptr ? sounds->instrument_count : 0;
  const int samples = sounds != nullptr ? sounds->sample_count : 0;
  for (int i = 0; i < instruments + samples; ++i) put_le32(out, 0);  // filled as the records are written
  const std::uint32_t sample_table = instrument_table + 4 * static_cast<std::uint32_t>(instruments);
  const std::uint32_t pointer_table = out.length;
  for (int k = 0; k < patterns.count; ++k) put_le32(out, 0);  // filled as patterns are written
  write_song_message(out, image);
  std::uint32_t sample_headers = 0;
  if (sounds != nullptr) sample_headers = write_chip_sounds(out, *sounds, instrument_table, sample_table, volumes);

  for (int k = 0; k < patterns.count; ++k) {
    const bool is_copy = k == patterns.closing_copy;
    const int pt3_pattern = is_copy ? patterns.last_pattern : k;
    if (order.pattern_used[pt3_pattern] == 0) continue;  // its pointer stays 0
    const bool plays_last = is_copy || (patterns.closing_copy < 0 && k == patterns.last_pattern);
    CellSounds cells{};
    if (sounds != nullptr) cells = CellSounds{sounds->cell_instrument[k], sounds->cell_volume[k], sounds->cell_cut[k],
                                                sounds->run_in_on_off[k], sounds->cell_cut_tick[k],
                                                sounds->cell_tremor[k]};
    write_pattern(out, image, grid, volumes, pointer_table + 4 * static_cast<std::uint32_t>(k), pt3_pattern,
                  plays_last, sounds != nullptr ? &cells : nullptr);
  }
  if (sounds != nullptr) place_sample_data(out, *sounds, sample_headers);
}

}  // namespace

void write_it_stream(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes, ItModuleBuffer& buffer, const chip::ChipSounds* sounds) {
  buffer.length = 0;
  {
    // A malformed pattern ends the run part-way: what is assembled goes to
    // the file before the message.
    const PendingOutput pending(file, buffer.bytes, buffer.length);
    assemble_it_module(buffer, image, order, grid, volumes, sounds);
  }
  checked_write_block(buffer.bytes, buffer.length, file);
  if (sounds != nullptr) write_sample_data(file, *sounds);
}

void write_it_module(const char* path, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes, ItModuleBuffer& buffer, const chip::ChipSounds* sounds) {
  OpenFile file(checked_open(path, "wb"));
  // The module goes out in one block: straight to the system, without a
  // stream buffer, so a full disk fails that write, not the close.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  write_it_stream(file.get(), image, order, grid, volumes, buffer, sounds);
  checked_close(file.release());
}

}  // namespace kestro
