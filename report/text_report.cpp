#include "report/text_report.h"

#include "base/checked_file.h"
#include "base/failure.h"
#include "pt3/pattern_decoder.h"
#include "report/pattern_text.h"
#include "report/report_line.h"
#include "report/sample_line.h"

namespace kestro {
namespace {

constexpr int sample_numbers = 32;    // 0..31; sample 0 is never listed
constexpr int ornament_numbers = 16;  // 0..15; ornament 0 is never listed
constexpr int vortex_editor_size = 22;  // bytes 0..21: "Vortex Tracker II 1.0 " and the like

// Indexed by header byte 99; every byte from 4 on is "unknown".
constexpr const char* FrequencyTableNames[] = {
    "Pro Tracker",
    "Sound Tracker",
    "ASM or PSC",
    "Real Sound",
    "unknown",
};
constexpr int known_frequency_tables = 4;

char loop_mark(int index, int loop) { return index >= loop ? '*' : ' '; }

// Digits 1..9, then letters A..V for 10..31.
char sample_letter(int number) { return static_cast<char>(number < 10 ? '0' + number : 'A' + (number - 10)); }

// Title, author, editor, frequency table and tempo: one block of lines.
void write_header(std::FILE* file, const ModuleImage& image) {
  LineBuffer line;
  // "Music: %s\r\n   by: %s\r\n\r\nEditor: "
  put(line, "Music: ", image.song_title, "\r\n   by: ", image.song_author, "\r\n\r\nEditor: ");
  if (image.module_form == vortex_form) {
    // The editor's own text, whatever bytes it holds (zeros and line breaks too).
    std::uint8_t editor[vortex_editor_size];
    for (int k = 0; k < vortex_editor_size; ++k) editor[k] = module_byte(image, static_cast<std::uint16_t>(k));
    put(line, RawBytes{editor, vortex_editor_size});
  } else {
    // "%s%c"
    put(line, "Pro Tracker 3.", static_cast<char>(module_byte(image, pt3_header::version)));
  }

  const std::uint8_t table = module_byte(image, pt3_header::frequency_table);
  const char* table_name = FrequencyTableNames[table < known_frequency_tables ? table : known_frequency_tables];
  // "\r\nFrequence table: %s\r\n"
  put(line, "\r\nFrequence table: ", table_name, "\r\n");
  // "Tempo: %u\r\n\r\n"
  put(line, "Tempo: ", decimal(module_byte(image, pt3_header::tempo), 1), "\r\n\r\n");
  write_lines(file, line);
}

// The module's own position bytes, all `position_count` of them: the list does
// not stop at the end marker 255, which shows as pattern 55 hex.
void write_positions(std::FILE* file, const ModuleImage& image, const SongOrder& order) {
  LineBuffer heading;
  put(heading, "Positions list\r\n\r\n");
  write_lines(file, heading);
  for (int p = 0; p < order.position_count; ++p) {
    write_position_line(file, p, module_byte(image, static_cast<std::uint16_t>(pt3_header::positions_list + p)),
                        order.loop_position);
  }
}

// Decoded exactly as the IT writer decoded them, into the same grid.
void write_patterns(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid) {
  for (int n = 0; n <= order.highest_pattern; ++n) {
    if (order.pattern_used[n] == 0) continue;
    LineBuffer heading;
    // "\r\nPattern %X hex (%d dec)\r\n\r\n"
    put(heading, "\r\nPattern ", hex(n, 1), " hex (", decimal(n, 1), " dec)\r\n\r\n");
    write_lines(file, heading);
    const int row_count = decode_pattern_channels(image, grid, static_cast<std::uint8_t>(n));
    write_pattern_rows(file, grid, row_count);
  }
}

// Each heading goes out before its data is read, so a sample whose data lies
// outside the file leaves its heading as the report's last text.
void write_samples(std::FILE* file, const ModuleImage& image) {
  for (int i = 1; i < sample_numbers; ++i) {
    const std::uint16_t offset = module_word(image, static_cast<std::uint16_t>(pt3_header::sample_table + 2 * i));
    if (offset == 0) continue;
    LineBuffer heading;
    // "\r\nSample %c (%d dec)\r\n\r\n"
    put(heading, "\r\nSample ", sample_letter(i), " (", decimal(i, 1), " dec)\r\n\r\n");
    write_lines(file, heading);
    const std::uint8_t loop = module_byte(image, offset);
    const std::uint8_t line_count = module_byte(image, static_cast<std::uint16_t>(offset + 1));
    for (int j = 0; j < line_count; ++j) {
      const auto line = static_cast<std::uint16_t>(offset + 2 + 4 * j);
      const std::uint8_t b0 = module_byte(image, line);
      const std::uint8_t b1 = module_byte(image, static_cast<std::uint16_t>(line + 1));
      const std::uint16_t w = module_word(image, static_cast<std::uint16_t>(line + 2));
      write_sample_line(file, j, loop, b0, b1, w);
    }
  }
}

void write_ornaments(std::FILE* file, const ModuleImage& image) {
  for (int i = 1; i < ornament_numbers; ++i) {
    const std::uint16_t offset = module_word(image, static_cast<std::uint16_t>(pt3_header::ornament_table + 2 * i));
    if (offset == 0) continue;
    LineBuffer heading;
    // "\r\nOrnament %X hex (%d dec)\r\n\r\n"
    put(heading, "\r\nOrnament ", hex(i, 1), " hex (", decimal(i, 1), " dec)\r\n\r\n");
    write_lines(file, heading);
    const std::uint8_t loop = module_byte(image, offset);
    const std::uint8_t step_count = module_byte(image, static_cast<std::uint16_t>(offset + 1));
    for (int j = 0; j < step_count; ++j) {
      write_ornament_step(file, j, loop, module_byte(image, static_cast<std::uint16_t>(offset + 2 + j)));
    }
  }
}

}  // namespace

void write_position_line(std::FILE* file, int position, std::uint8_t position_byte, std::uint8_t loop_position) {
  const int n = position_byte / 3;
  LineBuffer line;
  // "%02d %c %02X hex (%02d dec)\r\n"
  put(line, decimal(position, 2), ' ', loop_mark(position, loop_position), ' ', hex(n, 2),
      " hex (", decimal(n, 2), " dec)\r\n");
  write_lines(file, line);
}

void write_sample_line(std::FILE* file, int line_number, std::uint8_t loop, std::uint8_t b0, std::uint8_t b1,
                       std::uint16_t w) {
  const SampleLineText t = sample_line_text(b0, b1, w);
  LineBuffer line;
  // "%02d %c %s %+05d %02d %s %s %X\r\n"
  put(line, decimal(line_number, 2), ' ', loop_mark(line_number, loop), ' ', t.flag_group, ' ',
      signed_decimal(t.negated_word, 5), ' ', decimal(t.five_bit_field, 2), ' ', t.letter_group, ' ', t.volume_bar,
      ' ', hex(t.volume, 1), "\r\n");
  write_lines(file, line);
}

void write_ornament_step(std::FILE* file, int step, std::uint8_t loop, std::uint8_t value) {
  LineBuffer line;
  // "%02d %c %+03d\r\n"
  put(line, decimal(step, 2), ' ', loop_mark(step, loop), ' ', signed_decimal(static_cast<std::int8_t>(value), 3),
      "\r\n");
  write_lines(file, line);
}

void write_text_report(const char* path, system::StagedOutput& output, const ModuleImage& image,
                       const SongOrder& order, RowGrid& grid) {
  write_module_report(checked_open_output(path, output), image, order, grid);
  checked_close_output(output);
}

void write_module_report(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid) {
  write_header(file, image);
  write_positions(file, image, order);
  write_patterns(file, image, order, grid);
  write_samples(file, image);
  write_ornaments(file, image);
}

}  // namespace kestro
