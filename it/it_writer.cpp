#include "it/it_writer.h"

#include <cstdint>

#include "driver/checked_file.h"
#include "driver/failure.h"
#include "driver/paths.h"
#include "it/byte_order.h"
#include "it/it_header.h"
#include "it/pattern_packer.h"
#include "pt3/pattern_decoder.h"

namespace kestro {
namespace {

constexpr unsigned order_end = 255;        // order list end marker
constexpr int max_it_orders = 256;         // the most entries an IT order list holds
constexpr int pattern_header_size = 8;     // Length (2), Rows (2), reserved (4)
constexpr int min_written_rows = 32;       // shorter patterns are padded and end with a break
constexpr int max_it_rows = 200;           // the most rows an IT pattern holds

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
  return order.position_count < max_it_orders ? order.position_count + 1 : max_it_orders;
}

ItPatterns it_patterns_of(const SongOrder& order) {
  const int last_pattern = order.order_list[order.position_count - 1];
  const bool copy = order.last_pattern_reused != 0;
  return ItPatterns{order.highest_pattern + (copy ? 1 : 0) + 1, copy ? order.highest_pattern + 1 : -1, last_pattern};
}

// Patches a little-endian field of `size` bytes (2 or 4) at `field` and comes
// back to where the file was.
void patch_field(std::FILE* file, std::int32_t field, std::uint32_t value, int size) {
  const std::int32_t back = checked_get_position(file);
  checked_set_position(file, field);
  if (size == 4) {
    put_le32(value, file);
  } else {
    put_le16(value, file);
  }
  checked_set_position(file, back);
}

void write_header(std::FILE* file, const ModuleImage& image, const SongOrder& order, const ItPatterns& patterns) {
  ItHeader header = it_header_template();
  std::snprintf(header.song_name, sizeof header.song_name, "%.25s", image.song_title);
  store_le16(header.ord_num, static_cast<std::uint16_t>(it_order_count(order)));
  store_le16(header.pat_num, static_cast<std::uint16_t>(patterns.count));
  header.is = module_byte(image, pt3_header::tempo);
  if (header.is == 0) fail_bad_module();  // nothing is written yet
  checked_write_block(&header, sizeof header, file);
}

void write_order_list(std::FILE* file, const SongOrder& order, const ItPatterns& patterns) {
  const int last = order.position_count - 1;
  for (int i = 0; i < last; ++i) checked_put_byte(order.order_list[i], file);
  checked_put_byte(patterns.closing_copy >= 0 ? static_cast<unsigned>(patterns.closing_copy) : order.order_list[last],
                   file);
  if (it_order_count(order) > order.position_count) checked_put_byte(order_end, file);
}

void write_song_message(std::FILE* file, const ModuleImage& image) {
  const std::int32_t message = checked_get_position(file);
  // M stays below 65536, so the field's two high bytes keep the template's zeros.
  patch_field(file, msg_offset_field, static_cast<std::uint32_t>(message), 2);
  checked_printf(file, "Music: %s\r   by: %s%c", image.song_title, image.song_author, 0);
  const std::int32_t end = checked_get_position(file);
  patch_field(file, msg_length_field, static_cast<std::uint32_t>(end - message), 2);
}

void write_pattern(std::FILE* file, const ModuleImage& image, RowGrid& grid, const VolumeTable& volumes,
                   std::int32_t pointer_field, int pt3_pattern, bool plays_last) {
  const std::int32_t start = checked_get_position(file);
  patch_field(file, pointer_field, static_cast<std::uint32_t>(start), 4);

  const int decoded_rows = decode_pattern_channels(image, grid, static_cast<std::uint8_t>(pt3_pattern));
  if (decoded_rows > max_it_rows) fail_bad_module();  // a last skip past the rows IT can hold
  const int written_rows = decoded_rows < min_written_rows ? min_written_rows : decoded_rows;

  put_le16(0, file);  // Length, patched below
  put_le16(static_cast<std::uint32_t>(written_rows), file);
  put_le32(0, file);  // reserved
  pack_pattern_rows(file, image, grid, volumes, decoded_rows, written_rows, plays_last);

  const std::int32_t end = checked_get_position(file);
  patch_field(file, start, static_cast<std::uint32_t>(end - start - pattern_header_size), 2);  // Length
}

}  // namespace

void write_it_stream(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes) {
  const ItPatterns patterns = it_patterns_of(order);
  write_header(file, image, order, patterns);
  write_order_list(file, order, patterns);

  const std::int32_t pointer_table = checked_get_position(file);
  for (int k = 0; k < patterns.count; ++k) put_le32(0, file);  // filled as patterns are written
  write_song_message(file, image);

  for (int k = 0; k < patterns.count; ++k) {
    const bool is_copy = k == patterns.closing_copy;
    const int pt3_pattern = is_copy ? patterns.last_pattern : k;
    if (order.pattern_used[pt3_pattern] == 0) continue;  // its pointer stays 0
    const bool plays_last = is_copy || (patterns.closing_copy < 0 && k == patterns.last_pattern);
    write_pattern(file, image, grid, volumes, pointer_table + 4 * k, pt3_pattern, plays_last);
  }
}

void write_it_module(const char* path, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes) {
  OpenFile file(checked_open(path, "wb"));
  write_it_stream(file.get(), image, order, grid, volumes);
  checked_close(file.release());
}

}  // namespace kestro
