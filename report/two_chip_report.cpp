/*
 * Writes the report in a fixed sequence to one open file, which is closed after the last section.
 * Each section here fills a line buffer of its own and writes it out before returning, so its text
 * lands ahead of whatever write_module_report adds next. Two modules get that call once each; a
 * shared module gets it once, with an order widened to the patterns of both chips. The caller's
 * grid is reused from module to module.
 */
#include "report/two_chip_report.h"

#include "base/checked_file.h"
#include "report/report_line.h"
#include "report/text_report.h"

namespace kestro {
namespace {

void write_line(std::FILE* file, LineBuffer& line) { write_lines(file, line); }

// In the shared form a pair of patterns adds up to base - 1: with base 48, chip 1's pattern 5 goes
// with chip 2's 42.
void write_form(std::FILE* file, const chip::TwoChipSong& chips) {
  LineBuffer line;
  const TurboSoundLayout& layout = chips.layout;
  if (layout.form == two_modules) {
    // "TurboSound song: two modules and a trailer\r\n"
    put(line, "TurboSound song: two modules and a trailer\r\n");
    for (int c = 0; c < turbosound_chips; ++c) {
      // "Module %d (chip %d): offset %d, %d bytes\r\n"
      put(line, "Module ", decimal(c + 1, 1), " (chip ", decimal(c + 1, 1), "): offset ",
          decimal(layout.module_offset[c], 1), ", ", decimal(layout.module_length[c], 1), " bytes\r\n");
    }
  } else {
    // "TurboSound song: one module for both chips, base %d (%02X hex)\r\n"
    put(line, "TurboSound song: one module for both chips, base ", decimal(layout.base, 1), " (", hex(layout.base, 2),
        " hex)\r\n");
    // "Chip 1 plays the listed pattern p, chip 2 pattern %d - p\r\n"
    put(line, "Chip 1 plays the listed pattern p, chip 2 pattern ", decimal(layout.base - 1, 1), " - p\r\n");
  }
  put(line, "\r\n");
  write_line(file, line);
}

void write_heading(std::FILE* file, const char* text) {
  LineBuffer line;
  put(line, "\r\n", text, "\r\n\r\n");
  write_line(file, line);
}

void write_orders(std::FILE* file, const TwoChipPlan& plan) {
  write_heading(file, "Order pairs (order: chip 1 pattern, chip 2 pattern and its row -> IT pattern)");
  for (int o = 0; o < plan.order_count; ++o) {
    const PlanOrder& start = plan.order_starts[o];
    LineBuffer line;
    // "%02d %c %02X %02X:%02d -> %02d\r\n"
    const char mark = o >= plan.jump_order ? '*' : ' ';
    // Chip patterns are in hex, the rest in decimal: order 2 with patterns 5 and 42, chip 2 at row
    // 16 and IT pattern 3 reads "02 * 05 2A:16 -> 03" once the jump order is reached.
    put(line, decimal(o, 2), ' ', mark, ' ', hex(start.pattern[0], 2), ' ', hex(start.pattern[1], 2), ':',
        decimal(start.chip2_row, 2), " -> ", decimal(plan.orders[o], 2), "\r\n");
    write_line(file, line);
  }
  LineBuffer line;
  // "\r\n%d orders, %d IT patterns, %d frames to the jump to order %d\r\n"
  put(line, "\r\n", decimal(plan.order_count, 1), " orders, ", decimal(plan.pattern_count, 1), " IT patterns, ",
      decimal(plan.frames, 1), " frames to the jump to order ", decimal(plan.jump_order, 1), "\r\n");
  // A cut loop is tested first and hides the other two cases. With 40 orders and first_pass_orders
  // 24, the next branch names orders 24 to 39; a negative value, or one equal to the order count,
  // means nothing was unrolled.
  if (plan.loop_cut) {
    put(line, "Both chips' states repeat too late for IT's order list: the song loops where module 1 loops\r\n");
  } else if (plan.first_pass_orders >= 0 && plan.first_pass_orders < plan.order_count) {
    // "Unrolled loop: orders %d to %d play on past chip 1's last position until both chips repeat\r\n"
    put(line, "Unrolled loop: orders ", decimal(plan.first_pass_orders, 1), " to ", decimal(plan.order_count - 1, 1),
        " play on past chip 1's last position until both chips repeat\r\n");
  } else {
    put(line, "Both chips loop together\r\n");
  }
  write_line(file, line);
}

void write_delays(std::FILE* file, const TwoChipPlan& plan) {
  write_heading(file, "Rows given a note delay (order, row, chip: frames)");
  LineBuffer line;
  if (plan.delayed_count == 0) put(line, "none\r\n");
  // The count may exceed what is listed; the surplus is only given as a number. All these lines
  // share one buffer, so a larger max_listed_delays must still fit line_buffer_capacity, or put()
  // ends the run.
  const int listed = plan.delayed_count < max_listed_delays ? plan.delayed_count : max_listed_delays;
  for (int d = 0; d < listed; ++d) {
    const DelayedRow& row = plan.delayed[d];
    // "%02d %02d %d: %d\r\n"
    put(line, decimal(row.order, 2), ' ', decimal(row.row, 2), ' ', decimal(row.chip + 1, 1), ": ",
        decimal(row.delay, 1), "\r\n");
  }
  if (plan.delayed_count > listed) {
    put(line, "and ", decimal(plan.delayed_count - listed, 1), " more\r\n");
  }
  write_line(file, line);
}

// Fixed text, not taken from the plan: a change to the channel layout has to be repeated here.
void write_channel_map(std::FILE* file) {
  write_heading(file, "Channels");
  LineBuffer line;
  put(line, "1 2 3: chip 1 A B C\r\n", "4 5 6: chip 2 A B C\r\n", "7: speed, jump, break\r\n",
      "8: a jump or break on a row whose channel 7 sets the speed\r\n");
  write_line(file, line);
}

}  // namespace

void write_two_chip_report(const char* path, system::StagedOutput& output, const chip::TwoChipSong& chips,
                           const TwoChipPlan& plan, RowGrid& grid) {
  std::FILE* const file = checked_open_output(path, output);
  write_form(file, chips);
  if (chips.layout.form == two_modules) {
    for (int c = 0; c < turbosound_chips; ++c) {
      write_heading(file, c == 0 ? "Module 1 (chip 1)" : "Module 2 (chip 2)");
      write_module_report(file, *chips.modules[c], *chips.orders[c], grid);
    }
  } else {
    // One module: its patterns are chip 1's and chip 2's.
    SongOrder both = *chips.orders[0];
    // Usage is read from the untouched order and marked in the copy, so patterns added here do not
    // steer the loop.
    for (int p = 0; p < pattern_numbers; ++p) {
      if (chips.orders[0]->pattern_used[p] == 0) continue;
      const int second = second_chip_pattern(chips.layout.base, static_cast<std::uint8_t>(p));
      both.pattern_used[second] = 1;
      // The pattern section stops at highest_pattern, so a partner above it would be left out
      // without this.
      if (second > both.highest_pattern) both.highest_pattern = static_cast<std::uint8_t>(second);
    }
    write_module_report(file, *chips.modules[0], both, grid);
  }
  write_orders(file, plan);
  write_delays(file, plan);
  write_channel_map(file);
  checked_close_output(output);
}

}  // namespace kestro
