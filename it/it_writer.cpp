#include "it/it_writer.h"

#include <cstdint>

#include "driver/checked_file.h"
#include "driver/failure.h"
#include "driver/paths.h"
#include "it/it_header.h"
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

void write_header(ItModuleBuffer& out, const ModuleImage& image, const SongOrder& order, const ItPatterns& patterns) {
  ItHeader header = it_header_template();
  std::snprintf(header.song_name, sizeof header.song_name, "%.25s", image.song_title);
  store_le16(header.ord_num, static_cast<std::uint16_t>(it_order_count(order)));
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
                   std::uint32_t pointer_field, int pt3_pattern, bool plays_last) {
  const std::uint32_t start = out.length;
  patch_le32(out, pointer_field, start);

  const int decoded_rows = decode_pattern_channels(image, grid, static_cast<std::uint8_t>(pt3_pattern));
  if (decoded_rows > static_cast<int>(max_it_rows)) fail_bad_module();  // a last skip past the rows IT can hold
  const int written_rows = decoded_rows < min_written_rows ? min_written_rows : decoded_rows;

  put_le16(out, 0);  // Length, patched below
  put_le16(out, static_cast<std::uint32_t>(written_rows));
  put_le32(out, 0);  // reserved
  pack_pattern_rows(out, image, grid, volumes, decoded_rows, written_rows, plays_last);

  patch_le16(out, start, out.length - start - pattern_header_size);  // Length
}

// The whole module, front to back.
void assemble_it_module(ItModuleBuffer& out, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                        const VolumeTable& volumes) {
  const ItPatterns patterns = it_patterns_of(order);
  write_header(out, image, order, patterns);
  write_order_list(out, order, patterns);

  const std::uint32_t pointer_table = out.length;
  for (int k = 0; k < patterns.count; ++k) put_le32(out, 0);  // filled as patterns are written
  write_song_message(out, image);

  for (int k = 0; k < patterns.count; ++k) {
    const bool is_copy = k == patterns.closing_copy;
    const int pt3_pattern = is_copy ? patterns.last_pattern : k;
    if (order.pattern_used[pt3_pattern] == 0) continue;  // its pointer stays 0
    const bool plays_last = is_copy || (patterns.closing_copy < 0 && k == patterns.last_pattern);
    write_pattern(out, image, grid, volumes, pointer_table + 4 * static_cast<std::uint32_t>(k), pt3_pattern,
                  plays_last);
  }
}

}  // namespace

void write_it_stream(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes, ItModuleBuffer& buffer) {
  buffer.length = 0;
  {
    // A malformed pattern ends the run part-way: what is assembled goes to
    // the file before the message.
    const PendingOutput pending(file, buffer.bytes, buffer.length);
    assemble_it_module(buffer, image, order, grid, volumes);
  }
  checked_write_block(buffer.bytes, buffer.length, file);
}

void write_it_module(const char* path, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes, ItModuleBuffer& buffer) {
  OpenFile file(checked_open(path, "wb"));
  // The module goes out in one block: straight to the system, without a
  // stream buffer, so a full disk fails that write, not the close.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  write_it_stream(file.get(), image, order, grid, volumes, buffer);
  checked_close(file.release());
}

}  // namespace kestro
