/*
 * Turns a song's instruments and samples into IT records and writes out the sample data. The two
 * put functions fill a zeroed record on the stack and append it to the module buffer, so they run
 * while the module is being assembled. The sample data bypasses that buffer and goes straight to
 * the file, so it must be written after the buffer has been.
 */
#include "it/it_instruments.h"

#include <cstring>

#include "base/checked_file.h"

namespace kestro {
namespace {

constexpr std::uint8_t nna_cut = 0;       // a new note cuts the old: one voice a channel, as on the chip
constexpr std::uint16_t fade_out = 128;   // after a note-off typed in the tracker
constexpr std::uint8_t full_global_volume = 128;
constexpr std::uint8_t pan_not_used = 0x80;
constexpr std::uint8_t centre_pan = 32;
constexpr std::uint8_t no_midi_channel = 0, no_midi_program = 0xFF;
constexpr std::uint16_t no_midi_bank = 0xFFFF;
constexpr std::uint8_t pitch_pan_centre = 60;  // C-5

// An envelope that is off still holds two nodes, as Impulse Tracker saves it.
ItEnvelope off_envelope(std::uint8_t value) {
  // Zeroing leaves the flags clear, which is what keeps the envelope off, and puts the first node
  // at tick 0.
  ItEnvelope e{};
  e.num = 2;
  e.nodes[0][0] = value;
  e.nodes[1][0] = value;
  store_le16(&e.nodes[1][1], 100);
  return e;
}

ItEnvelope envelope_record(const SongEnvelope& envelope) {
  if (!envelope.on) return off_envelope(0);
  ItEnvelope e{};
  e.flags = it_envelope_on | (envelope.loops ? it_envelope_loop : 0);
  // The record has room for 25 nodes, so the song's count may be no higher.
  int count = envelope.node_count;
  for (int k = 0; k < count; ++k) {
    e.nodes[k][0] = static_cast<std::uint8_t>(envelope.nodes[k].value);
    store_le16(&e.nodes[k][1], envelope.nodes[k].tick);
  }
  e.lpb = envelope.loop_begin;
  e.lpe = envelope.loop_end;
  // A single node of value 9 at tick 0 becomes 9 at ticks 0 and 1, with num 2 and loop nodes 0 to
  // 1. Whether it loops still depends on the flag set above.
  if (count == 1) {  // one node: held by a second at the next tick, the loop on both
    e.nodes[1][0] = e.nodes[0][0];
    store_le16(&e.nodes[1][1], static_cast<std::uint16_t>(envelope.nodes[0].tick + 1));
    count = 2;
    e.lpb = 0;
    e.lpe = 1;
  }
  e.num = static_cast<std::uint8_t>(count);
  return e;
}

// Taking the array by reference makes a field that is not exactly 4 bytes fail to compile.
void put_le32_field(std::uint8_t (&field)[4], std::uint32_t value) { store_le32(field, value); }

}  // namespace

void put_instrument(ItModuleBuffer& out, const SongInstrument& instrument) {
  ItInstrument r{};
  std::memcpy(r.impi, "IMPI", 4);
  r.nna = nna_cut;
  store_le16(r.fade_out, fade_out);
  r.ppc = pitch_pan_centre;
  r.gbv = full_global_volume;
  r.dfp = pan_not_used | centre_pan;
  // Copies the whole field, so the source must hold at least 26 bytes; the last is then forced to
  // 0, leaving 25 characters at most.
  std::memcpy(r.name, instrument.name, sizeof r.name);
  r.name[sizeof r.name - 1] = 0;
  r.mch = no_midi_channel;
  r.mpr = no_midi_program;
  store_le16(r.midi_bank, no_midi_bank);
  for (int k = 0; k < song_notes; ++k) {
    r.keyboard[k][0] = instrument.played_note[k];
    r.keyboard[k][1] = instrument.sample[k];
  }
  r.volume_envelope = envelope_record(instrument.volume);
  r.panning_envelope = off_envelope(0);
  r.pitch_envelope = envelope_record(instrument.pitch);
  put_block(out, &r, sizeof r);
}

void put_sample_header(ItModuleBuffer& out, const SongSample& sample) {
  ItSample r{};
  std::memcpy(r.imps, "IMPS", 4);
  r.gvl = 64;
  r.flg = it_sample_attached | it_sample_loop | (sample.sixteen_bit ? it_sample_16_bit : 0);
  r.vol = sample.volume;
  std::memcpy(r.name, sample.name, sizeof r.name);
  r.name[sizeof r.name - 1] = 0;
  r.cvt = it_sample_signed;
  r.dfp = centre_pan;  // bit 7 clear: the channel's pan stays
  // Counted in values, not bytes, for 16-bit samples too. It also serves as the loop end, so the
  // loop runs from its begin to the sample's last value.
  const std::uint32_t length = sample.length;
  put_le32_field(r.length, length);
  put_le32_field(r.loop_begin, sample.loop_begin);
  put_le32_field(r.loop_end, length);
  put_le32_field(r.c5_speed, sample.c5_speed);
  put_block(out, &r, sizeof r);
}

// A 16-bit sample's values, little-endian as IT stores them.
void write_16_bit_sample(std::FILE* file, const Song& song, int s) {
  constexpr std::uint32_t block_values = 2048;
  std::int16_t values[block_values];
  std::uint8_t bytes[2 * block_values];
  const std::uint32_t length = song.samples[s].length;
  for (std::uint32_t first = 0; first < length; first += block_values) {
    // The last block takes what is left: a length of 5000 goes out as 2048, 2048 and 904 values,
    // the last as 1808 bytes.
    const std::uint32_t count = length - first < block_values ? length - first : block_values;
    song.sample_data.fill16(song.sample_data.source, s, first, count, values);
    for (std::uint32_t k = 0; k < count; ++k) store_le16(bytes + 2 * k, static_cast<std::uint16_t>(values[k]));
    checked_write_block(bytes, 2 * count, file);
  }
}

void write_sample_data(std::FILE* file, const Song& song) {
  std::int8_t block[4096];
  // Sample order and byte counts must match those the writer used to work out each header's data
  // offset, as nothing separates one sample's data from the next.
  for (int s = 0; s < song.sample_count; ++s) {
    if (song.samples[s].sixteen_bit) {
      write_16_bit_sample(file, song, s);
      continue;
    }
    const std::uint32_t length = song.samples[s].length;
    for (std::uint32_t first = 0; first < length; first += sizeof block) {
      const std::uint32_t count = length - first < sizeof block ? length - first : static_cast<std::uint32_t>(sizeof block);
      song.sample_data.fill(song.sample_data.source, s, first, count, block);
      checked_write_block(block, count, file);
    }
  }
}

}  // namespace kestro
