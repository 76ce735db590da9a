#include "it/pattern_packer.h"

namespace kestro {
namespace {

// Channel entry: channel byte (128 + IT channel), mask, then what the mask
// announces. The mask byte is always written; the masks that repeat a
// channel's previous values (16..128) are never used.
constexpr unsigned channel_byte_base = 128;  // bit 7: a mask byte follows
constexpr unsigned mask_note = 1, mask_instrument = 2, mask_volume = 4, mask_command = 8;
constexpr unsigned row_end = 0;
constexpr std::uint8_t last_note = 120;  // song notes 1..120 are IT notes 0..119; cut and off stay

unsigned mask_of(const SongCell& cell) {
  return (cell.note != song_no_note ? mask_note : 0) | (cell.instrument != 0 ? mask_instrument : 0) |
         (cell.volume != song_no_volume ? mask_volume : 0) | (cell.command != song_no_command ? mask_command : 0);
}

// The channel's entry. `stop`: the module was refused at this cell's command
// value, which is left out.
void pack_cell(ItModuleBuffer& out, const SongCell& cell, int channel, bool stop) {
  const unsigned mask = mask_of(cell);
  if (mask == 0) return;
  put_byte(out, channel_byte_base + static_cast<unsigned>(channel) + 1);
  put_byte(out, mask);
  if (mask & mask_note) put_byte(out, cell.note <= last_note ? cell.note - 1u : cell.note);
  if (mask & mask_instrument) put_byte(out, cell.instrument);
  if (mask & mask_volume) put_byte(out, cell.volume);
  if (mask & mask_command) {
    put_byte(out, cell.command);
    if (!stop) put_byte(out, cell.parameter);
  }
}

}  // namespace

void pack_pattern_rows(ItModuleBuffer& out, const SongPattern& pattern, int channels, int end_row, int stop_channel) {
  for (int r = 0; r < end_row; ++r) {
    const SongCell* cells = pattern.row[r].cells;
    for (int c = 0; c < channels; ++c) pack_cell(out, cells[c], c, false);
    put_byte(out, row_end);
  }
  if (stop_channel < 0) return;
  const SongCell* cells = pattern.row[end_row].cells;
  for (int c = 0; c < stop_channel; ++c) pack_cell(out, cells[c], c, false);
  pack_cell(out, cells[stop_channel], stop_channel, true);
}

}  // namespace kestro
