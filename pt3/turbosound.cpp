/*
 * Reads a song file whole and settles whether it is for one chip or two. Once a SongFile is
 * filled, read_song_modules splits it into images, builds their song orders, and tries the
 * shared-module rule only when the trailer form did not match. The layout carries the outcome: it
 * is reset to one_chip first, and each finder writes to it only after its last check has passed,
 * so a failed match leaves it as it was.
 */
#include "pt3/turbosound.h"

#include <cstdio>
#include <cstring>

#include "base/checked_file.h"
#include "base/failure.h"

namespace kestro {
namespace {

constexpr char module_type[] = "PT3!";    // 4 bytes: both modules' type
constexpr char trailer_mark[] = "02TS";   // 4 bytes: the trailer's last
constexpr std::uint8_t space = 0x20;      // byte 98 of a one-chip module

// ftell's −1 on failure is below the minimum, so it is refused here too.
bool acceptable_length(long length) { return length >= min_module_length && length <= max_song_file_length; }

// An offset outside the file ends the run instead of giving false, so callers check the range
// first.
bool text_at(const SongFile& file, std::int32_t offset, const char* text) {
  const auto size = static_cast<std::int32_t>(std::strlen(text));
  for (std::int32_t i = 0; i < size; ++i) {
    if (song_file_byte(file, offset + i) != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

// The result is 0..65535 held in 32 bits, so adding two sizes cannot wrap.
std::int32_t word_at(const SongFile& file, std::int32_t offset) {
  return song_file_byte(file, offset) | song_file_byte(file, offset + 1) << 8;
}

// A part of the file that passes a one-chip module's checks; the signature
// lies inside the 216 bytes the length check asks for.
bool module_part(const SongFile& file, std::int32_t offset, std::int32_t length) {
  if (length < min_module_length || length > max_module_length) return false;
  return text_at(file, offset, pro_tracker_signature) || text_at(file, offset, vortex_signature);
}

}  // namespace

void load_song_file(const char* path, SongFile& file) {
  OpenFile opened(checked_open(path, "rb"));
  if (std::fseek(opened.get(), 0, SEEK_END) != 0) fail_bad_module();
  const long length = std::ftell(opened.get());
  if (!acceptable_length(length) || std::fseek(opened.get(), 0, SEEK_SET) != 0) fail_bad_module();
  file.length = static_cast<std::int32_t>(length);
  // One item of `length` bytes, so a partial read returns 0 and not a smaller count.
  if (std::fread(file.bytes, static_cast<std::size_t>(length), 1, opened.get()) != 1) fail_read();
  // release() gives up ownership, so that `opened` does not close the file a second time.
  checked_close(opened.release());
}

void load_song_file_from_memory(const std::uint8_t* data, std::size_t size, SongFile& file) {
  if (size < static_cast<std::size_t>(min_module_length) || size > static_cast<std::size_t>(max_song_file_length)) {
    fail_bad_module();
  }
  std::memcpy(file.bytes, data, size);
  file.length = static_cast<std::int32_t>(size);
}

bool find_two_modules(const SongFile& file, TurboSoundLayout& layout) {
  namespace trailer = turbosound_trailer;
  const std::int32_t end = file.length;
  // Keeps the trailer offsets below from going negative.
  if (end < trailer::size) return false;
  if (!text_at(file, end - trailer::first_type, module_type) || !text_at(file, end - trailer::second_type, module_type) ||
      !text_at(file, end - trailer::mark, trailer_mark)) {
    return false;
  }
  const std::int32_t first = word_at(file, end - trailer::first_size);
  const std::int32_t second = word_at(file, end - trailer::second_size);
  // Must come before module_part: with the sum right, both parts lie inside the file and the
  // signature reads cannot end the run. Sizes 400 and 600 need a file of 1016 bytes.
  if (first + second + trailer::size != end) return false;
  if (!module_part(file, 0, first) || !module_part(file, first, second)) return false;
  layout.form = two_modules;
  layout.module_offset[0] = 0;
  layout.module_length[0] = first;
  layout.module_offset[1] = first;
  layout.module_length[1] = second;
  return true;
}

void load_song_modules(const SongFile& file, TurboSoundLayout& layout, ModuleImage& first, ModuleImage& second) {
  layout = TurboSoundLayout{};
  if (!find_two_modules(file, layout)) {
    // Read as one module, trailer and all, with its checks.
    load_module_from_memory(file.bytes, static_cast<std::size_t>(file.length), first);
    // `second` is not written on this path.
    return;
  }
  // Both parts lie inside the file: their offsets and lengths add up to it.
  load_module_from_memory(file.bytes + layout.module_offset[0], static_cast<std::size_t>(layout.module_length[0]), first);
  load_module_from_memory(file.bytes + layout.module_offset[1], static_cast<std::size_t>(layout.module_length[1]), second);
}

bool find_shared_module(const ModuleImage& image, const SongOrder& order, TurboSoundLayout& layout) {
  const std::uint8_t version = module_byte(image, pt3_header::version);
  if (version < '7' || version > '9') return false;
  const std::uint8_t base = module_byte(image, turbosound_base_byte);
  if (base == space) return false;
  // The positions as build_song_order scanned them: up to the count or the
  // end marker (already read once, so no read here leaves the file).
  for (int i = 0; i < order.position_count; ++i) {
    const int pattern = module_byte(image, static_cast<std::uint16_t>(pt3_header::positions_list + i)) / 3;
    if (pattern == pattern_numbers) break;
    // The first test stops a negative result, which would wrap in second_chip_pattern's 8 bits;
    // the second keeps chip 2 within patterns 0..84. Base 48 with pattern 5 gives 42; base 100
    // with pattern 10 gives 89 and is refused.
    if (pattern >= base || base - 1 - pattern >= pattern_numbers) return false;
  }
  layout.form = shared_module;
  layout.base = base;
  return true;
}

void read_song_modules(const SongFile& file, TurboSoundLayout& layout, ModuleImage& first, SongOrder& first_order,
                       ModuleImage& second, SongOrder& second_order) {
  load_song_modules(file, layout, first, second);
  build_song_order(first, first_order);
  if (layout.form == two_modules) {
    build_song_order(second, second_order);
  } else {
    // The result can be dropped because the layout still says one_chip when the rule fails.
    // first_order has to be built by now, as its position_count bounds the scan.
    find_shared_module(first, first_order, layout);
  }
}

}  // namespace kestro
