// Small PT3 modules for tests, built from a description that reads like the
// module: header fields, positions, pattern streams as hex, samples and
// ornaments. Layout: header (0..200), positions list from 201 with its end
// marker, pattern table, the channel streams, samples, ornaments, zero
// padding up to the 216 bytes every module has.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::testing {

using Bytes = std::vector<std::uint8_t>;

// "B1 01 50 00" → {0xB1, 0x01, 0x50, 0x00}; white space between bytes is free.
Bytes hex_bytes(std::string_view hex);
// `hex` written `count` times, a space between: repeat_hex("D0", 3) = "D0 D0 D0".
std::string repeat_hex(std::string_view hex, int count);

struct SampleLine {
  std::uint8_t b0, b1;
  std::uint16_t w;
};
struct SampleDef {
  std::uint8_t loop = 0;
  std::vector<SampleLine> lines;
};
struct OrnamentDef {
  std::uint8_t loop = 0;
  std::vector<std::int8_t> steps;
};

class Pt3Builder {
 public:
  Pt3Builder& vortex(bool on = true);                 // "Vortex Tracker II" signature form
  Pt3Builder& header_text(std::string_view text);     // bytes from 0 on, replacing the signature text
  Pt3Builder& title(std::string_view text);           // up to 32 bytes, NUL-padded
  Pt3Builder& author(std::string_view text);
  Pt3Builder& frequency_table(std::uint8_t table);
  Pt3Builder& tempo(std::uint8_t speed);
  Pt3Builder& loop(std::uint8_t position);
  // Positions by pattern number: count = their number, list = pattern × 3, then 255.
  Pt3Builder& positions(const std::vector<int>& patterns);
  // Raw positions list bytes (no end marker added) and the header count byte.
  Pt3Builder& position_bytes(const Bytes& list, std::uint8_t count_byte);
  // Channel streams A, B and C of a pattern, as hex.
  Pt3Builder& pattern(int number, std::string_view a, std::string_view b, std::string_view c);
  // A pattern table entry pointing at raw offsets (for streams outside the file).
  Pt3Builder& pattern_offsets(int number, std::uint16_t a, std::uint16_t b, std::uint16_t c);
  Pt3Builder& sample(int number, SampleDef sample);
  Pt3Builder& sample_offset(int number, std::uint16_t offset);  // raw table entry
  // A module with samples gets ornament 0 as the editor writes it (one step
  // of 0) unless it is given here or as a raw entry.
  Pt3Builder& ornament(int number, OrnamentDef ornament);
  Pt3Builder& ornament_offset(int number, std::uint16_t offset);
  Pt3Builder& version(char digit);                    // header byte 13 ('5' unless set)
  Pt3Builder& turbosound_base(std::uint8_t base);      // header byte 98 (0 unless set)
  Pt3Builder& poke(std::size_t offset, std::uint8_t value);  // applied last
  Pt3Builder& length(std::size_t total);                       // pad with zeros, or cut

  Bytes build() const;

 private:
  bool vortex_ = false;
  std::string header_text_;
  std::string title_, author_;
  std::uint8_t frequency_table_ = 0, tempo_ = 3, loop_ = 0;
  char version_ = 0;  // 0: the signature text's own byte 13
  std::uint8_t turbosound_base_ = 0;
  Bytes positions_list_ = {0, 255};
  std::uint8_t position_count_ = 1;
  std::map<int, std::array<Bytes, 3>> patterns_;
  std::map<int, std::array<std::uint16_t, 3>> raw_patterns_;
  std::map<int, SampleDef> samples_;
  std::map<int, std::uint16_t> raw_samples_;
  std::map<int, OrnamentDef> ornaments_;
  std::map<int, std::uint16_t> raw_ornaments_;
  std::vector<std::pair<std::size_t, std::uint8_t>> pokes_;
  std::size_t length_ = 0;
};

// A TurboSound file of two modules: `first`, `second`, then the 16-byte
// trailer "PT3!" size1 "PT3!" size2 "02TS" (sizes little-endian, cut to 16 bits).
Bytes two_module_file(const Bytes& first, const Bytes& second);

// A one-pattern song whose three streams are given: the common fixture.
Bytes single_pattern_module(std::string_view a, std::string_view b, std::string_view c);

}  // namespace kestro::testing
