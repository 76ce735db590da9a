// TurboSound songs: PT3 music for two AY chips, and how a pt3-file says it
// is one. Two forms exist:
//
//   two modules: module 1, module 2, then a 16-byte trailer
//       −16  4  "PT3!"   type of module 1
//       −12  2  size1    little-endian
//       −10  4  "PT3!"   type of module 2
//        −6  2  size2    little-endian
//        −4  4  "02TS"
//     Module 1 drives chip 1 and module 2 chip 2, each from its own header.
//     Each module is at most 16384 bytes; the file may be up to 32784.
//
//   one shared module (version '7' and later): header byte 98 is not a space
//     but a pattern base B. At every position chip 1 plays the listed
//     pattern p and chip 2 pattern B − 1 − p; one speed drives both.
//
// The pt3-file is read whole into a SongFile; the module images are made
// from it, one for each module of a two-module file, one otherwise. Every
// module image passes the same checks as a one-chip module (216..16384
// bytes, a PT3 signature): for a two-module file they apply to each part.
// A file that fails either form's rule is read exactly as a one-chip module,
// trailer and byte 98 included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pt3/module_image.h"
#include "pt3/song_order.h"

namespace kestro {

// The TurboSound trailer, by offset from the file's end.
namespace turbosound_trailer {
inline constexpr std::int32_t size = 16;
inline constexpr std::int32_t first_type = 16;   // 4 bytes, "PT3!"
inline constexpr std::int32_t first_size = 12;   // 2 bytes, little-endian
inline constexpr std::int32_t second_type = 10;  // 4 bytes, "PT3!"
inline constexpr std::int32_t second_size = 6;   // 2 bytes, little-endian
inline constexpr std::int32_t mark = 4;          // 4 bytes, "02TS"
}  // namespace turbosound_trailer

// Header byte of a shared module: a space in a one-chip module, else the base B.
inline constexpr std::uint16_t turbosound_base_byte = 98;

inline constexpr int turbosound_chips = 2;
inline constexpr std::int32_t max_song_file_length = turbosound_chips * max_module_length + turbosound_trailer::size;

// The pt3-file as read, before it is known whether it holds one module or two.
struct SongFile {
  std::uint8_t bytes[max_song_file_length];  // bytes from `length` on are not used
  std::int32_t length;                        // 216..32784 once loaded
};

// Reads the pt3-file whole. A length that cannot be had, or one below 216 or
// above 32784 bytes, ends the run with "\nIncorrect pt3-file!\n\n"; a short
// read with "\nRead error!\n\n".
void load_song_file(const char* path, SongFile& file);

// The same length check on bytes already in memory (tests, the fuzzer).
void load_song_file_from_memory(const std::uint8_t* data, std::size_t size, SongFile& file);

// The file byte at `offset`; "\nIncorrect pt3-file!\n\n" at an offset not
// below the file's length. The one door to a SongFile's bytes.
inline std::uint8_t song_file_byte(const SongFile& file, std::int32_t offset) {
  if (offset < 0 || offset >= file.length) fail_bad_module();
  return file.bytes[offset];
}

enum TurboSoundForm : std::uint8_t {
  one_chip = 0,        // an ordinary module
  two_modules = 1,     // two modules and the trailer
  shared_module = 2,   // one module, byte 98 the base of chip 2's patterns
};

struct TurboSoundLayout {
  std::uint8_t form;                                // TurboSoundForm
  std::int32_t module_offset[turbosound_chips];     // two modules: where each lies in the file
  std::int32_t module_length[turbosound_chips];     // two modules: size1, size2
  std::uint8_t base;                                // shared module: B
};

// Two modules: the trailer is "PT3!" size1 "PT3!" size2 "02TS", size1 +
// size2 + 16 is the file's length, and each part is 216..16384 bytes and
// begins with a PT3 signature. Fills the layout's offsets and lengths.
bool find_two_modules(const SongFile& file, TurboSoundLayout& layout);

// Makes the module images: for two modules each part into its own image,
// with the one-chip checks applied to the part; otherwise the whole file
// into `first`, with the one-chip checks (so a file over 16384 bytes is
// refused as before). `layout` is two_modules or one_chip afterwards.
void load_song_modules(const SongFile& file, TurboSoundLayout& layout, ModuleImage& first, ModuleImage& second);

// Chip 2's pattern at a position of a shared module whose chip 1 plays `pattern`.
inline std::uint8_t second_chip_pattern(std::uint8_t base, std::uint8_t pattern) {
  return static_cast<std::uint8_t>(base - 1 - pattern);
}

// One shared module: version byte '7', '8' or '9'; B = byte 98 not a space;
// and p < B and B − 1 − p <= 84 for the pattern p of every position the
// song order reads. Call once `order` is built from `image`: the positions
// are read as build_song_order read them. Fills the layout's base.
bool find_shared_module(const ModuleImage& image, const SongOrder& order, TurboSoundLayout& layout);

// All of it in the order a run needs it: the module images, their song
// orders, then the shared-module rule for a file of one module. For one
// module, `second` and `second_order` are left alone.
void read_song_modules(const SongFile& file, TurboSoundLayout& layout, ModuleImage& first, SongOrder& first_order,
                       ModuleImage& second, SongOrder& second_order);

}  // namespace kestro
