/*
 * Lays out small IT modules in memory and generates waveforms that can serve as their samples.
 * build_it first packs the pattern, since its size decides how big the buffer must be, then fixes
 * each part's offset and fills in a zeroed buffer; sample data goes on at the end, one sample at a
 * time. The put helpers write at an offset without a bounds check, so the space must exist before
 * they are called. The waveform functions keep no state and do not depend on build_it.
 */
#include "tests/measure/it_fixture.h"

#include <algorithm>
#include <cstring>

namespace kestro::testing {
namespace {

void put8(ItBytes& b, std::size_t at, int v) { b[at] = static_cast<std::uint8_t>(v); }
// Low byte first by shifting, so the result does not depend on the host's byte order or on
// alignment: the pointer table starts at the odd-looking offset 194.
void put16(ItBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(ItBytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
// Longer text is cut to `room`; shorter text gets no terminator of its own and relies on the
// buffer being zeroed beforehand.
void put_text(ItBytes& b, std::size_t at, const std::string& text, std::size_t room) {
  std::memcpy(b.data() + at, text.data(), std::min(text.size(), room));
}

constexpr std::size_t header_size = 192;
constexpr std::size_t sample_header_size = 80;  // IMPS
constexpr int ord_num = 2;                      // pattern 0, then the end marker

// Packed rows: per cell the channel byte with its mask bit, the mask, the fields.
ItBytes packed_pattern(const ItFixture& f) {
  ItBytes packed;
  for (int row = 0; row < f.rows; ++row) {
    // Cells may come in any order, as each row searches them all; cells sharing a row keep their
    // order, and a cell outside 0..rows-1 is dropped.
    for (const ItFixtureCell& c : f.cells) {
      if (c.row != row) continue;
      // Zero is a real value (note 0, volume 0), so only negatives count as absent. Channel 0 with
      // note 60, sample 1 and no volume packs as 0x81, 0x03, 60, 1.
      const int mask = (c.note >= 0 ? 1 : 0) | (c.sample >= 0 ? 2 : 0) | (c.volume >= 0 ? 4 : 0);
      packed.push_back(static_cast<std::uint8_t>((c.channel + 1) | 0x80));
      packed.push_back(static_cast<std::uint8_t>(mask));
      if (c.note >= 0) packed.push_back(static_cast<std::uint8_t>(c.note));
      if (c.sample >= 0) packed.push_back(static_cast<std::uint8_t>(c.sample));
      if (c.volume >= 0) packed.push_back(static_cast<std::uint8_t>(c.volume));
    }
    // Ends the row, and is written for empty rows too: a reader counts rows by these zeros.
    packed.push_back(0);
  }
  return packed;
}

}  // namespace

ItBytes build_it(const ItFixture& f) {
  const std::size_t samples = f.samples.size();
  const std::size_t pointers = header_size + ord_num;
  // With one sample the pointers start at 194, its header at 194 + 4 + 4 = 202 and the pattern at
  // 202 + 80 = 282.
  std::size_t at = pointers + 4 * samples + 4;  // sample pointers, one pattern pointer
  const std::size_t first_sample_header = at;
  at += sample_header_size * samples;
  const std::size_t pattern_at = at;
  const ItBytes packed = packed_pattern(f);
  at += 8 + packed.size();
  ItBytes b(at, 0);

  put_text(b, 0, "IMPM", 4);
  put_text(b, 4, "kestro render test", 25);
  put8(b, 30, 4);
  put8(b, 31, 16);
  put16(b, 32, ord_num);                           // OrdNum
  put16(b, 34, 0);                                 // InsNum
  put16(b, 36, static_cast<std::uint32_t>(samples));  // SmpNum
  put16(b, 38, 1);                                 // PatNum
  put16(b, 40, 0x0214);                            // Cwt/v
  put16(b, 42, 0x0214);                            // Cmwt
  put16(b, 44, 0x0001 | 0x0008);                   // Flags: stereo, linear slides, sample mode
  put8(b, 48, 128);                                // GV
  put8(b, 49, 48);                                 // MV
  put8(b, 50, f.speed);                            // IS
  put8(b, 51, 125);                                // IT: 50 ticks a second
  put8(b, 52, 128);                                // Sep
  std::memset(b.data() + 64, 32, 64);              // Chnl Pan: centre
  std::memset(b.data() + 128, 64, 64);             // Chnl Vol: full
  put8(b, header_size, 0);
  put8(b, header_size + 1, 255);

  for (std::size_t s = 0; s < samples; ++s) {
    const ItFixtureSample& sample = f.samples[s];
    const std::size_t h = first_sample_header + s * sample_header_size;
    put32(b, pointers + 4 * s, static_cast<std::uint32_t>(h));
    const auto length = static_cast<std::uint32_t>(sample.frames.size());
    // Taken before the resize below, so each sample's data starts where the previous one ended,
    // the first right after the pattern.
    const std::size_t data_at = b.size();
    put_text(b, h, "IMPS", 4);
    put8(b, h + 17, 64);                   // GvL
    put8(b, h + 18, 0x01 | 0x02 | 0x10);   // Flg: sample present, 16-bit, looped
    put8(b, h + 19, 64);                   // Vol
    // 25 characters at most leave the byte before Cvt zero, which ends the name.
    put_text(b, h + 20, sample.name, 25);  // Sample Name
    put8(b, h + 46, 0x01);                 // Cvt: signed samples
    put32(b, h + 48, length);              // Length
    put32(b, h + 52, 0);                   // Loop Begin
    put32(b, h + 56, length);              // Loop End
    put32(b, h + 60, sample.c5speed);      // C5Speed
    put32(b, h + 72, static_cast<std::uint32_t>(data_at));  // SamplePointer
    // Length counts frames, the data two bytes each. Growing may move the buffer, so everything
    // here works by offset, not by pointer.
    b.resize(data_at + 2 * length);
    for (std::uint32_t i = 0; i < length; ++i) put16(b, data_at + 2 * i, static_cast<std::uint16_t>(sample.frames[i]));
  }

  put32(b, pointers + 4 * samples, static_cast<std::uint32_t>(pattern_at));
  put16(b, pattern_at, static_cast<std::uint32_t>(packed.size()));  // Length
  put16(b, pattern_at + 2, static_cast<std::uint32_t>(f.rows));     // Rows
  // The pattern's own header is 8 bytes; the last four stay zero from the initial fill.
  std::copy(packed.begin(), packed.end(), b.begin() + static_cast<long>(pattern_at + 8));
  return b;
}

std::vector<std::int16_t> square_period(int length) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(length));
  // An odd length gives the low half the extra frame: 5 frames are 2 high, 3 low.
  for (int i = 0; i < length; ++i) v[static_cast<std::size_t>(i)] = i < length / 2 ? 32767 : -32767;
  return v;
}

std::vector<std::int16_t> sawtooth_down_period(int length) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(length));
  // Dividing by length - 1 puts the last frame exactly at -32767, and requires at least 2 frames:
  // 3 give 32767, 0, -32767.
  for (int i = 0; i < length; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(32767 - 65534 * i / (length - 1));
  return v;
}

std::vector<std::int16_t> triangle_period(int length) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(length));
  const int half = length / 2;
  for (int i = 0; i < length; ++i) {
    // Expects an even length, so that the rise peaks at exactly `half`: 4 frames give -32767, 0,
    // 32767, 0.
    const int rise = i < half ? i : length - i;
    v[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(-32767 + 65534 * rise / half);
  }
  return v;
}

std::vector<std::int16_t> ay_noise_bits(int length) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(length));
  // Any nonzero seed would do to keep the register running; from zero the feedback would stay zero
  // for good.
  std::uint32_t shift = 1;
  for (int i = 0; i < length; ++i) {
    v[static_cast<std::size_t>(i)] = (shift & 1) ? 32767 : -32767;
    // Bits 0 and 3 are XORed into bit 16 after bit 0 has been output. From seed 1, frame 0 is
    // high, frames 1 to 16 are low, and the fed-back bit arrives at frame 17.
    shift = (shift >> 1) | (((shift ^ (shift >> 3)) & 1) << 16);
  }
  return v;
}

}  // namespace kestro::testing
