#include "pt3/pattern_decoder.h"

#include "base/failure.h"

namespace kestro {
namespace {

// The decoder's state lives for one call.
struct StreamState {
  std::uint16_t stream_position;  // next stream byte; wraps modulo 65536
  std::uint8_t row_index;         // grid row the current stream row fills
  std::uint8_t skip_count;        // grid rows per stream row, set by 0xB1
  std::uint8_t special_command;   // 0..9, this stream row's special command
  std::uint8_t current_envelope_type;
  std::uint8_t current_ornament;
};

std::uint8_t next_byte(const ModuleImage& image, StreamState& state) {
  return module_byte(image, state.stream_position++);
}

// The special commands' parameters, read from `position` on, which moves
// past them.
struct ParameterReader {
  const ModuleImage& image;
  std::uint16_t position;

  std::uint8_t next() { return module_byte(image, position++); }
};

// A step: signed 16-bit, low byte first. Returns its magnitude (−32768 stays
// 0x8000) and whether it is below 0.
std::uint16_t read_step(ParameterReader& reader, bool& negative) {
  const std::uint8_t low = reader.next();
  const std::uint8_t high = reader.next();
  const auto step = static_cast<std::uint16_t>(low | high << 8);
  negative = (step & 0x8000) != 0;
  return negative ? static_cast<std::uint16_t>(0x10000 - step) : step;
}

// Only bits 0..7 of a value reach the cell, as two nibbles.
void set_parameter(ChannelCell& cell, unsigned value) {
  cell.effect_param_high = static_cast<std::uint8_t>(value >> 4 & 0x0F);
  cell.effect_param_low = static_cast<std::uint8_t>(value & 0x0F);
}

// Delay byte, then a step: the slides.
void read_delay_and_step(ParameterReader& reader, ChannelCell& cell, GridEffect if_positive, GridEffect if_negative,
                         bool portamento) {
  cell.effect_delay = reader.next();
  if (portamento) reader.position += 2;  // two bytes passed over unread
  bool negative = false;
  const std::uint16_t magnitude = read_step(reader, negative);
  cell.effect_command = negative ? if_negative : if_positive;
  set_parameter(cell, magnitude);
}

// The special command's parameter bytes follow the byte that ends the row;
// returns the stream position after them.
std::uint16_t read_special_command(const ModuleImage& image, std::uint16_t position, std::uint8_t special_command,
                                   ChannelCell& cell) {
  ParameterReader reader{image, position};
  switch (special_command) {
    case 1:  // tone slide: delay, step
      read_delay_and_step(reader, cell, tone_slide_positive, tone_slide_negative, false);
      break;
    case 2:  // portamento: delay, 2 bytes unread, step
      read_delay_and_step(reader, cell, tone_portamento, tone_portamento, true);
      break;
    case 3:  // position in the sample: value
      cell.effect_command = sample_offset;
      set_parameter(cell, reader.next());
      break;
    case 4:  // position in the ornament: value
      cell.effect_command = ornament_offset;
      set_parameter(cell, reader.next());
      break;
    case 5: {  // vibrato: first, second
      cell.effect_command = vibrato;
      const std::uint8_t first = reader.next();
      const std::uint8_t second = reader.next();
      cell.effect_param_high = first & 0x0F;
      cell.effect_param_low = second & 0x0F;
      break;
    }
    case 8:  // envelope slide: delay, step
      read_delay_and_step(reader, cell, envelope_slide_positive, envelope_slide_negative, false);
      break;
    case 9:  // tempo: value
      cell.effect_command = tempo;
      set_parameter(cell, reader.next());
      break;
    default:  // 6 and 7 read nothing and set nothing
      break;
  }
  return reader.position;
}

// Applies one byte of a stream row. Returns true when the byte ends the row.
// The byte table goes by the byte's high nibble, then within it.
bool apply_stream_byte(std::uint8_t byte, const ModuleImage& image, StreamState& state, RowGrid& grid,
                       std::uint8_t channel) {
  GridRow& row = grid.rows[state.row_index];
  ChannelCell& cell = row.cells[channel];

  switch (byte >> 4) {
    case 0x0:
      if (byte == 0x00 || byte >= 0x0A) return true;  // 0x00, 0x0A..0x0F: ends the row without a note
      state.special_command = byte;                    // 0x01..0x09: special command, parameters later
      return false;
    case 0x1:
      if (byte == 0x10) {  // envelope off; sample byte
        cell.envelope_type = envelope_off;
        state.current_envelope_type = envelope_off;
        cell.sample = next_byte(image, state) / 2;
        return false;
      } else {  // envelope type byte − 0x11; period high, low; sample byte
        cell.envelope_type = static_cast<std::uint8_t>(byte - 0x11);
        state.current_envelope_type = cell.envelope_type;
        const std::uint8_t high = next_byte(image, state);
        const std::uint8_t low = next_byte(image, state);
        row.envelope_period = static_cast<std::uint16_t>(high << 8 | low);
        cell.sample = next_byte(image, state) / 2;
        return false;
      }
    case 0x2:
    case 0x3:  // noise, channel B only: this row and every later row
      if (channel == 1) {
        for (int r = state.row_index; r < grid_rows; ++r) grid.rows[r].noise = static_cast<std::uint8_t>(byte - 0x20);
      }
      return false;
    case 0x4:  // ornament
      cell.envelope_type = state.current_envelope_type;
      cell.ornament = byte & 0x0F;
      state.current_ornament = cell.ornament;
      return false;
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
    case 0xA:  // note
      cell.note = static_cast<std::uint8_t>(byte - 0x4F);
      return true;
    case 0xB:
      if (byte == 0xB0) {  // envelope off, ornament kept
        cell.envelope_type = envelope_off;
        state.current_envelope_type = envelope_off;
        cell.ornament = state.current_ornament;
      } else if (byte == 0xB1) {  // skip count
        state.skip_count = next_byte(image, state);
      } else {  // envelope type byte − 0xB1; period high, low
        cell.envelope_type = static_cast<std::uint8_t>(byte - 0xB1);
        state.current_envelope_type = cell.envelope_type;
        cell.ornament = state.current_ornament;
        const std::uint8_t high = next_byte(image, state);
        const std::uint8_t low = next_byte(image, state);
        row.envelope_period = static_cast<std::uint16_t>(high << 8 | low);
      }
      return false;
    case 0xC:
      if (byte == 0xC0) {  // release
        cell.note = note_release;
        return true;
      }
      cell.volume = byte & 0x0F;  // volume
      return false;
    case 0xD:
    case 0xE:
      if (byte == 0xD0) return true;                        // ends the row without a note
      cell.sample = static_cast<std::uint8_t>(byte - 0xD0);  // sample
      return false;
    default:  // 0xF0..0xFF: envelope off, ornament from the low nibble; sample byte
      cell.envelope_type = envelope_off;
      state.current_envelope_type = envelope_off;
      cell.ornament = byte & 0x0F;
      state.current_ornament = cell.ornament;
      cell.sample = next_byte(image, state) / 2;
      return false;
  }
}

}  // namespace

std::uint8_t decode_pattern(const ModuleImage& image, RowGrid& grid, std::uint16_t stream_offset,
                            std::uint8_t channel) {
  // A skip count of 1 from the start: with it the three channels of real
  // patterns end on the same row.
  StreamState state{stream_offset, 0, 1, 0, 0, 0};
  for (;;) {
    std::uint8_t byte = next_byte(image, state);
    if (byte == 0x00) {  // end of the stream
      if (state.row_index == 0) fail_bad_module();
      return state.row_index;
    }
    state.special_command = 0;
    if (state.row_index >= grid_rows) fail_bad_module();
    while (!apply_stream_byte(byte, image, state, grid, channel)) byte = next_byte(image, state);
    if (state.special_command != 0) {
      state.stream_position = read_special_command(image, state.stream_position, state.special_command,
                                                   grid.rows[state.row_index].cells[channel]);
    }
    state.row_index = static_cast<std::uint8_t>(state.row_index + state.skip_count);
  }
}

std::uint16_t pattern_stream_offset(const ModuleImage& image, std::uint8_t pattern, std::uint8_t channel) {
  const std::uint16_t table = module_word(image, pt3_header::pattern_table);
  return module_word(image, static_cast<std::uint16_t>(table + 6 * pattern + 2 * channel));
}

std::uint8_t decode_pattern_channels(const ModuleImage& image, RowGrid& grid, std::uint8_t pattern) {
  clear_grid(grid);
  std::uint8_t row_count = 0;
  for (std::uint8_t channel = 0; channel < channel_count; ++channel) {
    row_count = decode_pattern(image, grid, pattern_stream_offset(image, pattern, channel), channel);
  }
  return row_count;
}

}  // namespace kestro
