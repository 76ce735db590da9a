#include "tests/readers/expected_song.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "pt3/module_image.h"
#include "pt3/pattern_decoder.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"

namespace kestro::testing {
namespace {

constexpr int shortest_written = 32;  // a pattern of fewer decoded rows is padded and breaks
constexpr int slide_limit = 223;      // E and F values above this would read as fine slides

// The IT effect a grid effect becomes, and when: a slide or portamento
// without delay or step, or a tremor without on-time, says nothing.
struct Translation {
  std::uint8_t grid_effect;
  char letter;
  bool capped;
  bool (*applies)(const ChannelCell&);
};

const Translation translations[] = {
    {tone_slide_positive, 'E', true,
     [](const ChannelCell& c) { return c.effect_delay != 0 && effect_parameter(c) != 0; }},
    {tone_slide_negative, 'F', true, [](const ChannelCell& c) { return c.effect_delay != 0; }},
    {tone_portamento, 'G', false,
     [](const ChannelCell& c) { return c.effect_delay != 0 && effect_parameter(c) != 0; }},
    {vibrato, 'I', false, [](const ChannelCell& c) { return effect_parameter(c) >= 16; }},
};

const Translation* translation_of(const ChannelCell& cell) {
  for (const Translation& t : translations)
    if (t.grid_effect == cell.effect_command) return &t;
  return nullptr;
}

// The set-speed value of a row: the last of A, B, C that sets one; 0 = none.
int row_speed(const GridRow& row) {
  int speed = 0;
  for (const ChannelCell& cell : row.cells)
    if (cell.effect_command == tempo) speed = effect_parameter(cell);
  return speed;
}

// The cells of one IT pattern. `flow` is the letter that ends the decoded
// rows: 'B' (jump to the loop position), 'C' (break) or 0.
std::vector<ItRow> model_pattern(const RowGrid& grid, int decoded_rows, int written_rows, char flow, int loop,
                                 const VolumeEntries& volumes) {
  std::vector<ItRow> rows(static_cast<std::size_t>(written_rows));
  std::array<char, channel_count> carry{};  // letter repeated with value 0, 0 = none
  for (int r = 0; r < written_rows; ++r) {
    const GridRow& grid_row = grid.rows[r];
    ItRow& out = rows[static_cast<std::size_t>(r)];
    // The padding rows after a short pattern's break start without carries.
    if (r == decoded_rows) carry = {};
    char pending = r == decoded_rows - 1 ? flow : 0;
    for (int ch = 0; ch < channel_count; ++ch) {
      const ChannelCell& cell = grid_row.cells[ch];
      ItCell& it = out[static_cast<std::size_t>(ch)];
      if (cell.note == note_release) it.note = it_note_cut;
      else if (cell.note != 0) it.note = cell.note + 11;
      it.instrument = cell.sample;
      if (cell.volume != 0) it.volume = volumes[cell.volume];
      if (cell.note != 0) carry[ch] = 0;
      if (const Translation* t = translation_of(cell)) {
        carry[ch] = 0;
        if (t->applies(cell)) {
          const int value = effect_parameter(cell);
          it.command = t->letter;
          it.value = t->capped ? std::min(value, slide_limit) : value;
          carry[ch] = t->letter;
        }
      } else if (carry[ch] != 0) {
        it.command = carry[ch];
      }
      if (it.command == 0 && pending != 0) {
        it.command = pending;
        it.value = pending == 'B' ? loop : 0;
        pending = 0;
      }
    }
    const int speed = row_speed(grid_row);
    if (speed != 0) out[3] = ItCell{.command = 'A', .value = speed};
    if (pending != 0) out[speed != 0 ? 4 : 3] = ItCell{.command = pending, .value = pending == 'B' ? loop : 0};
  }
  return rows;
}

// Playing time straight from the PT3 song: every position plays its
// pattern's decoded rows, each row lasting the speed in force on it; after
// the last position the song goes back to the loop position, already heard.
int pt3_played_ticks(const ModuleImage& image, const SongOrder& order, RowGrid& grid) {
  int speed = module_byte(image, pt3_header::tempo);
  int ticks = 0;
  for (int position = 0; position < order.position_count; ++position) {
    const int rows = decode_pattern_channels(image, grid, order.order_list[position]);
    for (int r = 0; r < rows; ++r) {
      if (const int s = row_speed(grid.rows[r]); s != 0) speed = s;
      ticks += speed;
    }
  }
  return ticks;
}

}  // namespace

std::string describe(const ItCell& cell) {
  char text[64];
  char note[16] = "...";
  if (cell.note == it_note_cut) std::snprintf(note, sizeof note, "^^^");
  else if (cell.note >= 0) std::snprintf(note, sizeof note, "%d", cell.note);
  char volume[16] = "..";
  if (cell.volume >= 0) std::snprintf(volume, sizeof volume, "v%d", cell.volume);
  char command[16] = "...";
  if (cell.command != 0) std::snprintf(command, sizeof command, "%c%02X", cell.command, cell.value & 0xFF);
  std::snprintf(text, sizeof text, "note %s ins %d %s %s", note, cell.instrument, volume, command);
  return text;
}

ExpectedSong expected_song(const Bytes& pt3, const VolumeEntries& volumes) {
  auto image = std::make_unique<ModuleImage>();
  auto order = std::make_unique<SongOrder>();
  auto grid = std::make_unique<RowGrid>();
  load_module_from_memory(pt3.data(), pt3.size(), *image);
  *order = SongOrder{};
  build_song_order(*image, *order);

  ExpectedSong song;
  song.title = std::string(image->song_title).substr(0, 25);
  song.message = std::string("Music: ") + image->song_title + "\r   by: " + image->song_author;
  song.initial_speed = module_byte(*image, pt3_header::tempo);
  const int loop = module_byte(*image, pt3_header::loop_position);

  const int n = order->position_count;
  const int last_pattern = order->order_list[n - 1];
  const int copy = order->last_pattern_reused ? order->highest_pattern + 1 : -1;
  for (int i = 0; i < n - 1; ++i) song.orders.push_back(order->order_list[i]);
  song.orders.push_back(copy >= 0 ? copy : last_pattern);
  if (n < max_positions) song.orders.push_back(it_order_end);  // a full list has no room for it

  const int pattern_count = order->highest_pattern + 1 + order->last_pattern_reused;
  for (int k = 0; k < pattern_count; ++k) {
    const int pt3_pattern = k == copy ? last_pattern : k;
    ExpectedPattern pattern;
    pattern.written = order->pattern_used[pt3_pattern] != 0;
    if (pattern.written) {
      const int decoded = decode_pattern_channels(*image, *grid, static_cast<std::uint8_t>(pt3_pattern));
      const bool plays_last = k == copy || (copy < 0 && k == last_pattern);
      const char flow = plays_last ? 'B' : decoded < shortest_written ? 'C' : 0;
      pattern.rows = std::max(decoded, shortest_written);
      pattern.cells = model_pattern(*grid, decoded, pattern.rows, flow, loop, volumes);
    }
    song.patterns.push_back(std::move(pattern));
  }
  song.played_ticks = pt3_played_ticks(*image, *order, *grid);
  song.duration_seconds = song.played_ticks / 50.0;
  return song;
}

}  // namespace kestro::testing
