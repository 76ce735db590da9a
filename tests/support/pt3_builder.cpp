/*
 * Assembles small PT3 modules from a description given through chained setters. The setters only
 * store what they are told; the layout is done in build, which appends each section and writes its
 * offset into the header or the pattern table. Raw offsets, a forced length and poked bytes allow
 * modules that the plain description could not produce. Two finished modules can then be joined
 * into a TurboSound file.
 */
#include "tests/support/pt3_builder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kestro::testing {
namespace {

constexpr std::size_t positions_at = 201;
constexpr std::size_t min_length = 216;

// Overwrites two bytes that must already exist; it does not grow the vector.
void put_le16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Text longer than `room` is cut. Shorter text leaves the bytes behind it as they were, which in
// build means zero.
void put_text(Bytes& bytes, std::size_t at, std::string_view text, std::size_t room) {
  std::copy_n(text.begin(), std::min(text.size(), room), bytes.begin() + static_cast<long>(at));
}

}  // namespace

// `high` holds the first digit of a pair, or -1 between pairs: for B1 it becomes 11, and then 11
// << 4 | 1 gives 0xB1. White space is skipped even inside a pair. Any other character, or a digit
// left without its partner, throws.
Bytes hex_bytes(std::string_view hex) {
  Bytes bytes;
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex: " + std::string(hex));
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex digits: " + std::string(hex));
  return bytes;
}

std::string repeat_hex(std::string_view hex, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += hex;
  }
  return text;
}

Pt3Builder& Pt3Builder::vortex(bool on) { vortex_ = on; return *this; }
Pt3Builder& Pt3Builder::header_text(std::string_view text) { header_text_ = text; return *this; }
Pt3Builder& Pt3Builder::title(std::string_view text) { title_ = text; return *this; }
Pt3Builder& Pt3Builder::author(std::string_view text) { author_ = text; return *this; }
Pt3Builder& Pt3Builder::frequency_table(std::uint8_t table) { frequency_table_ = table; return *this; }
Pt3Builder& Pt3Builder::tempo(std::uint8_t speed) { tempo_ = speed; return *this; }
Pt3Builder& Pt3Builder::loop(std::uint8_t position) { loop_ = position; return *this; }

// Patterns 0 and 2 give the list 0 6 255 and the count 2. Numbers up to 84 stay below the end
// marker, as 84 * 3 is 252.
Pt3Builder& Pt3Builder::positions(const std::vector<int>& patterns) {
  positions_list_.clear();
  for (int p : patterns) positions_list_.push_back(static_cast<std::uint8_t>(p * 3));
  positions_list_.push_back(255);
  position_count_ = static_cast<std::uint8_t>(patterns.size());  // 256 positions give 0
  return *this;
}

Pt3Builder& Pt3Builder::position_bytes(const Bytes& list, std::uint8_t count_byte) {
  positions_list_ = list;
  position_count_ = count_byte;
  return *this;
}

// The hex is parsed here, so a bad digit throws at this call and not later in build.
Pt3Builder& Pt3Builder::pattern(int number, std::string_view a, std::string_view b, std::string_view c) {
  patterns_[number] = {hex_bytes(a), hex_bytes(b), hex_bytes(c)};
  return *this;
}

Pt3Builder& Pt3Builder::pattern_offsets(int number, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  raw_patterns_[number] = {a, b, c};
  return *this;
}

Pt3Builder& Pt3Builder::sample(int number, SampleDef sample) { samples_[number] = std::move(sample); return *this; }
Pt3Builder& Pt3Builder::sample_offset(int number, std::uint16_t offset) { raw_samples_[number] = offset; return *this; }
Pt3Builder& Pt3Builder::ornament(int number, OrnamentDef ornament) { ornaments_[number] = std::move(ornament); return *this; }
Pt3Builder& Pt3Builder::ornament_offset(int number, std::uint16_t offset) { raw_ornaments_[number] = offset; return *this; }
Pt3Builder& Pt3Builder::version(char digit) { version_ = digit; return *this; }
Pt3Builder& Pt3Builder::turbosound_base(std::uint8_t base) { turbosound_base_ = base; return *this; }
// Pokes add up instead of replacing each other, and they are applied in call order, so the last
// one to an offset wins.
Pt3Builder& Pt3Builder::poke(std::size_t offset, std::uint8_t value) { pokes_.emplace_back(offset, value); return *this; }
Pt3Builder& Pt3Builder::length(std::size_t total) { length_ = total; return *this; }

// A section's offset is the size of `bytes` just before it is appended, so each offset must be
// written before its data goes in. The builder itself is not changed and can be built from again.
Bytes Pt3Builder::build() const {
  Bytes bytes(positions_at, 0);
  // A header text that is given wins over the `vortex` choice; an empty one counts as not given.
  const std::string signature =
      !header_text_.empty() ? header_text_ : (vortex_ ? "Vortex Tracker II 1.0 module: " : "ProTracker 3.5 compilation of ");
  put_text(bytes, 0, signature, 30);
  put_text(bytes, 30, title_, 32);
  put_text(bytes, 66, author_, 32);
  // Must come after the signature, whose byte 13 it replaces: in "ProTracker 3.5" that is the 5.
  if (version_ != 0) bytes[13] = static_cast<std::uint8_t>(version_);
  bytes[98] = turbosound_base_;
  bytes[99] = frequency_table_;
  bytes[100] = tempo_;
  bytes[101] = position_count_;
  bytes[102] = loop_;
  bytes.insert(bytes.end(), positions_list_.begin(), positions_list_.end());

  // Pattern table: one entry for every pattern number up to the highest described.
  int highest = -1;
  // The maps are sorted by number, so the last key is the highest. With no patterns at all
  // `highest` stays -1 and the table takes no room.
  if (!patterns_.empty()) highest = std::max(highest, patterns_.rbegin()->first);
  if (!raw_patterns_.empty()) highest = std::max(highest, raw_patterns_.rbegin()->first);
  const std::size_t table = bytes.size();
  put_le16(bytes, 103, static_cast<std::uint16_t>(table));
  // Each entry is three 16-bit offsets. Patterns 0 and 2 alone make a table of 18 bytes, in which
  // the entry of pattern 1 stays zero. The whole table is reserved now because the streams are
  // appended right behind it.
  bytes.resize(table + 6 * static_cast<std::size_t>(highest + 1), 0);
  // Raw entries go in first, so a number that also has a described pattern ends up with the
  // described one. Samples and ornaments follow the same order.
  for (const auto& [number, offsets] : raw_patterns_) {
    for (int c = 0; c < 3; ++c) put_le16(bytes, table + 6 * number + 2 * c, offsets[c]);
  }
  for (const auto& [number, streams] : patterns_) {
    for (int c = 0; c < 3; ++c) {
      put_le16(bytes, table + 6 * number + 2 * c, static_cast<std::uint16_t>(bytes.size()));
      bytes.insert(bytes.end(), streams[c].begin(), streams[c].end());
    }
  }

  // The sample table starts at 105 and the ornament table at 169, two bytes per number. Samples 0
  // to 31 and ornaments 0 to 15 therefore fit exactly before the positions list at 201; a higher
  // number would write over what follows.
  for (const auto& [number, offset] : raw_samples_) put_le16(bytes, 105 + 2 * number, offset);
  for (const auto& [number, sample] : samples_) {
    put_le16(bytes, 105 + 2 * number, static_cast<std::uint16_t>(bytes.size()));
    bytes.push_back(sample.loop);
    bytes.push_back(static_cast<std::uint8_t>(sample.lines.size()));
    for (const SampleLine& line : sample.lines) {
      bytes.insert(bytes.end(), {line.b0, line.b1, static_cast<std::uint8_t>(line.w),
                                 static_cast<std::uint8_t>(line.w >> 8)});
    }
  }
  for (const auto& [number, offset] : raw_ornaments_) put_le16(bytes, 169 + 2 * number, offset);
  // A module with samples plays them: ornament 0, which every note starts
  // with, as the editor writes it, one step of 0 (a player reads a table
  // entry of 0 from the module's start).
  std::map<int, OrnamentDef> ornaments = ornaments_;
  // Works on a copy, since build leaves the builder unchanged; emplace does nothing if ornament 0
  // was described.
  if (!samples_.empty() && !raw_ornaments_.contains(0)) ornaments.emplace(0, OrnamentDef{0, {0}});
  for (const auto& [number, ornament] : ornaments) {
    put_le16(bytes, 169 + 2 * number, static_cast<std::uint16_t>(bytes.size()));
    bytes.push_back(ornament.loop);
    bytes.push_back(static_cast<std::uint8_t>(ornament.steps.size()));
    for (std::int8_t step : ornament.steps) bytes.push_back(static_cast<std::uint8_t>(step));
  }

  // The order matters: the minimum is filled first, so that `length` can still cut below it. A
  // length of 100 gives 100 bytes, and 0 means no length was set.
  if (bytes.size() < min_length) bytes.resize(min_length, 0);
  if (length_ != 0) bytes.resize(length_, 0);
  for (const auto& [offset, value] : pokes_) {
    // A poke beyond the end makes the module longer: offset 300 in a module of 216 bytes grows it
    // to 301.
    if (offset >= bytes.size()) bytes.resize(offset + 1, 0);
    bytes[offset] = value;
  }
  return bytes;
}

Bytes two_module_file(const Bytes& first, const Bytes& second) {
  Bytes file = first;
  file.insert(file.end(), second.begin(), second.end());
  // Keeps the low 16 bits: a size of 70000, which is 0x11170, is stored as 70 11.
  const auto size_bytes = [](std::size_t size) {
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
  };
  for (const auto& [type, size] : {std::pair{"PT3!", first.size()}, std::pair{"PT3!", second.size()}}) {
    // Four characters are copied, which leaves out the terminating zero of the literal; the same
    // goes for the mark below.
    file.insert(file.end(), type, type + 4);
    const auto le = size_bytes(size);
    file.insert(file.end(), le.begin(), le.end());
  }
  const char mark[] = "02TS";
  file.insert(file.end(), mark, mark + 4);
  return file;
}

Bytes single_pattern_module(std::string_view a, std::string_view b, std::string_view c) {
  return Pt3Builder().positions({0}).pattern(0, a, b, c).build();
}

}  // namespace kestro::testing
