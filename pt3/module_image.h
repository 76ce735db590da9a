// The PT3 module held whole in memory, and the one door to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/failure.h"

namespace kestro {

inline constexpr std::int32_t min_module_length = 216;
inline constexpr std::int32_t max_module_length = 16384;

// PT3 header, by byte offset from the start of the file. Every 16-bit value
// is little-endian; offsets held in the module count from the file's start.
namespace pt3_header {
inline constexpr std::uint16_t signature = 0;         // "ProTracker 3" or "Vortex Tracker II"
inline constexpr std::uint16_t version = 13;          // version character of the first form
inline constexpr std::uint16_t title = 30;            // 32 bytes
inline constexpr std::uint16_t author = 66;           // 32 bytes
inline constexpr std::uint16_t frequency_table = 99;  // 1 byte
inline constexpr std::uint16_t tempo = 100;           // 1 byte, the initial speed
inline constexpr std::uint16_t position_count = 101;  // 1 byte, 0 stands for 256
inline constexpr std::uint16_t loop_position = 102;   // 1 byte
inline constexpr std::uint16_t pattern_table = 103;   // 2 bytes: offset of the pattern table
inline constexpr std::uint16_t sample_table = 105;    // 32 × 2 bytes: offsets of samples 0..31
inline constexpr std::uint16_t ornament_table = 169;  // 16 × 2 bytes: offsets of ornaments 0..15
inline constexpr std::uint16_t positions_list = 201;  // pattern × 3 per position, then 255
inline constexpr std::size_t name_size = 32;
}  // namespace pt3_header

// The two signatures a module may begin with (case counts).
inline constexpr char pro_tracker_signature[] = "ProTracker 3";    // 12 bytes
inline constexpr char vortex_signature[] = "Vortex Tracker II";    // 17 bytes

// True when the bytes (`length` of them) begin with either signature: what
// the loader takes for a PT3 module, and what no output may be written over.
bool begins_with_pt3_signature(const std::uint8_t* bytes, std::size_t length);

enum ModuleForm : std::uint8_t {
  pro_tracker_form = 0,  // begins with "ProTracker 3"
  vortex_form = 1,       // begins with "Vortex Tracker II"
};

struct ModuleImage {
  std::uint8_t bytes[max_module_length];  // bytes from `length` on are not used
  std::int32_t length;
  std::uint8_t module_form;
  char song_title[pt3_header::name_size + 1];
  char song_author[pt3_header::name_size + 1];
};

// Checks a module's length and signature and takes its bytes: a pt3-file
// read whole (pt3/turbosound.h's load_song_file), one part of a TurboSound
// file, or bytes a test or the fuzzer holds.
void load_module_from_memory(const std::uint8_t* data, std::size_t size, ModuleImage& image);

// The module byte at `offset`; ends the run with "\nIncorrect pt3-file!\n\n"
// at an offset not below the file's length. Inline: the decoders call it for
// every stream byte.
inline std::uint8_t module_byte(const ModuleImage& image, std::uint16_t offset) {
  if (offset >= image.length) fail_bad_module();
  return image.bytes[offset];
}

// Little-endian 16-bit word at `offset`; the high byte's offset wraps modulo
// 65536 like every module offset.
std::uint16_t module_word(const ModuleImage& image, std::uint16_t offset);

// A 32-byte name field as text: NUL bytes become spaces, spaces at the end
// are cut, everything else is copied unchanged.
void copy_name_field(const std::uint8_t* field, char (&text)[pt3_header::name_size + 1]);

}  // namespace kestro
