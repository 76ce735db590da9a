/*
 * Turns the positions list into pattern numbers, noting in the same pass which patterns occur and
 * the highest of them.
 */
#include "pt3/song_order.h"

namespace kestro {

void build_song_order(const ModuleImage& image, SongOrder& order) {
  order = SongOrder{};
  order.position_count = module_byte(image, pt3_header::position_count);
  if (order.position_count == 0) order.position_count = max_positions;
  order.loop_position = module_byte(image, pt3_header::loop_position);

  for (int i = 0; i < order.position_count; ++i) {
    // Positions hold the pattern number times 3; only the end marker 255 gives 85.
    const int pattern = module_byte(image, static_cast<std::uint16_t>(pt3_header::positions_list + i)) / 3;
    // Leaving here keeps index 85 out of pattern_used; position_count is not lowered.
    if (pattern == pattern_numbers) break;
    order.order_list[i] = static_cast<std::uint8_t>(pattern);
    // Read before the mark below is set: patterns 2, 5, 2 end with 1, patterns 2, 5 with 0.
    order.last_pattern_reused = order.pattern_used[pattern];
    order.pattern_used[pattern] = 1;
    if (pattern > order.highest_pattern) order.highest_pattern = static_cast<std::uint8_t>(pattern);
  }
}

}  // namespace kestro
