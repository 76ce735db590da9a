#include "it/pattern_packer.h"

namespace kestro {
namespace {

// Channel entry: channel byte (128 + IT channel), mask, then what the mask
// announces. The mask byte is always written; the masks that repeat a
// channel's previous values (16..128) are never used.
constexpr unsigned channel_byte_base = 128;  // bit 7: a mask byte follows
constexpr unsigned mask_note = 1, mask_instrument = 2, mask_volume = 4, mask_command = 8;
constexpr std::uint8_t row_end = 0;
constexpr std::uint8_t last_note = 120;  // song notes 1..120 are IT notes 0..119; cut and off stay

// The channel's entry at `at`; returns where the next byte goes.
std::uint8_t* pack_cell(std::uint8_t* at, const SongCell& cell, int channel) {
  const unsigned mask = (cell.note != song_no_note ? mask_note : 0) | (cell.instrument != 0 ? mask_instrument : 0) |
                        (cell.volume != song_no_volume ? mask_volume : 0) |
                        (cell.command != song_no_command ? mask_command : 0);
  if (mask == 0) return at;
  *at++ = static_cast<std::uint8_t>(channel_byte_base + static_cast<unsigned>(channel) + 1);
  *at++ = static_cast<std::uint8_t>(mask);
  if (mask & mask_note) *at++ = cell.note <= last_note ? static_cast<std::uint8_t>(cell.note - 1) : cell.note;
  if (mask & mask_instrument) *at++ = cell.instrument;
  if (mask & mask_volume) *at++ = cell.volume;
  if (mask & mask_command) {
    *at++ = cell.command;
    *at++ = cell.parameter;
  }
  return at;
}

// Room for the fullest row, checked once a row: the entries go in through a pointer.
std::uint8_t* row_room(ItModuleBuffer& out, int channels) {
  if (it_module_bound - out.length < it_size_bound::channel_entry * static_cast<std::uint32_t>(channels) + 1) {
    fail_it_module_bound();
  }
  return out.bytes + out.length;
}

void row_done(ItModuleBuffer& out, const std::uint8_t* at) { out.length = static_cast<std::uint32_t>(at - out.bytes); }

}  // namespace

void pack_pattern_rows(ItModuleBuffer& out, const Song& song, int pattern, int end_row) {
  const int channels = song.channel_count;
  for (int r = 0; r < end_row; ++r) {
    const SongCell* cells = song_row(song, pattern, r);
    std::uint8_t* at = row_room(out, channels);
    for (int c = 0; c < channels; ++c) at = pack_cell(at, cells[c], c);
    *at++ = row_end;
    row_done(out, at);
  }
}

}  // namespace kestro
