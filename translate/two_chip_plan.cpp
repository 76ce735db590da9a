#include "translate/two_chip_plan.h"

#include "base/failure.h"

namespace kestro {
namespace {

using chip::PlayerState;

constexpr int most_speed = 255;  // IT's speed is a byte

// Where a chip stands once it has read a row: all it reads from there on
// follows from this.
struct ChipMark {
  int position, row;  // row: rows read at the position
  std::uint8_t tempo, counter;
  std::uint16_t stream[chip::ay_channels];
  std::uint8_t skip_count[chip::ay_channels], skip_counter[chip::ay_channels];
  bool operator==(const ChipMark&) const = default;
};

// The rows both chips read on one frame (one of them may read none).
struct RowEvent {
  int read;   // bit c: chip c read a row
  int frame;
  std::int8_t pattern[turbosound_chips];
  std::uint8_t row[turbosound_chips];
  bool entered[turbosound_chips];  // the row is the first of a position
  bool wrapped[turbosound_chips];  // that position was entered by wrapping to the loop
  bool tempo;                      // a row read sets the tempo
  ChipMark marks[turbosound_chips];
};

// A boundary of chip 1's orders as the loop search keeps it.
struct Boundary {
  ChipMark marks[turbosound_chips];
  int shape;  // the boundary row's note delay: 0, or (first chip + 1) × 16 + delay
  int order;
};

// What the plan stood at when chip 1 first wrapped: where a song whose
// repeat comes too late ends instead.
struct WrapPoint {
  bool reached;
  int order_count, pattern_count, row_count, delayed_count;
  int frame;
  int loop_position;  // the position chip 1 wrapped to
};

struct Planner {
  const chip::TwoChipSong* song;
  chip::TwoChipPlayer* player;
  TwoChipPlan* plan;
  int row_in_position[turbosound_chips];
  int entries_seen[turbosound_chips];
  int last_position[turbosound_chips];
  int it_speed;            // the IT speed in force
  bool open;               // an order is being planned
  int open_first, open_rows;
  int last_row_frame;      // where the last IT row began
  bool last_row_tempo;     // a row it holds sets the tempo
  int current_pattern[turbosound_chips], current_row[turbosound_chips];
  int boundary_count;
  Boundary boundaries[max_song_orders];
  int first_order_of_position[max_positions];
  WrapPoint wrap;
};
Planner planner;

int pattern_of(const PlayerState& chip, const SongOrder& order) {
  const std::uint8_t listed = order.order_list[chip.position];
  return chip.mirrored_patterns ? second_chip_pattern(chip.pattern_base, listed) : listed;
}

ChipMark mark_of(const PlayerState& chip, int row) {
  ChipMark mark{chip.position, row, chip.tempo, chip.tempo_counter, {}, {}, {}};
  for (int c = 0; c < chip::ay_channels; ++c) {
    mark.stream[c] = chip.channels[c].stream;
    mark.skip_count[c] = chip.channels[c].skip_count;
    mark.skip_counter[c] = chip.channels[c].skip_counter;
  }
  return mark;
}

RowEvent next_event(Planner& p) {
  chip::TwoChipPlayer& player = *p.player;
  RowEvent event{};
  event.read = chip::step_two_chip_rows(*p.song, player);
  event.frame = player.chips[0].frame - 1;
  for (int c = 0; c < turbosound_chips; ++c) {
    const PlayerState& chip = player.chips[c];
    event.pattern[c] = -1;
    if ((event.read & 1 << c) != 0) {
      event.entered[c] = chip.positions_entered != p.entries_seen[c];
      p.entries_seen[c] = chip.positions_entered;
      if (event.entered[c]) {
        event.wrapped[c] = p.last_position[c] >= 0 && p.last_position[c] + 1 >= chip.position_count;
        p.last_position[c] = chip.position;
        p.row_in_position[c] = 0;
      }
      event.pattern[c] = static_cast<std::int8_t>(pattern_of(chip, *p.song->orders[c]));
      event.row[c] = static_cast<std::uint8_t>(p.row_in_position[c] < 255 ? p.row_in_position[c] : 255);
      ++p.row_in_position[c];
      event.tempo = event.tempo || chip.tempo_read;
    }
    event.marks[c] = mark_of(chip, p.row_in_position[c]);
  }
  return event;
}

// The speed of the row before the one at `frame`.
void end_row(Planner& p, PlanRow& row, int frame) {
  const int frames = frame - p.last_row_frame;
  if (frames > most_speed) fail_bad_module();
  row.speed = static_cast<std::uint8_t>(frames);
  row.sets_speed = p.last_row_tempo || frames != p.it_speed;
  if (row.sets_speed) p.it_speed = frames;
}

bool same_row(const PlanRow& a, const PlanRow& b) {
  for (int c = 0; c < turbosound_chips; ++c) {
    if (a.pattern[c] != b.pattern[c] || a.delay[c] != b.delay[c]) return false;
    if (a.pattern[c] >= 0 && a.row[c] != b.row[c]) return false;
  }
  // A row that states no speed plays the one in force, whatever it was planned with.
  return a.sets_speed == b.sets_speed && (!a.sets_speed || a.speed == b.speed);
}

bool same_rows(const TwoChipPlan& plan, int first, int other, int rows) {
  for (int r = 0; r < rows; ++r) {
    if (!same_row(plan.rows[first + r], plan.rows[other + r])) return false;
  }
  return true;
}

// The order planned so far ends where the next row begins: it plays an IT
// pattern with the same rows, or a new one.
void close_order(Planner& p, int frame) {
  TwoChipPlan& plan = *p.plan;
  end_row(p, plan.rows[p.open_first + p.open_rows - 1], frame);
  p.open = false;
  for (int k = 0; k < plan.pattern_count; ++k) {
    const PlanPattern& pattern = plan.patterns[k];
    if (pattern.rows == p.open_rows && same_rows(plan, pattern.first_row, p.open_first, p.open_rows)) {
      plan.orders[plan.order_count++] = static_cast<std::uint8_t>(k);
      plan.row_count = p.open_first;
      return;
    }
  }
  plan.patterns[plan.pattern_count] = PlanPattern{p.open_first, p.open_rows, false};
  plan.orders[plan.order_count++] = static_cast<std::uint8_t>(plan.pattern_count++);
  plan.row_count = p.open_first + p.open_rows;
}

// The last order jumps to `order`; a pattern that other orders play too is
// copied for it, so that only the copy jumps.
void finish(Planner& p, int order, int frame) {
  TwoChipPlan& plan = *p.plan;
  plan.jump_order = order;
  plan.frames = frame;
  const int last = plan.orders[plan.order_count - 1];
  int uses = 0;
  for (int o = 0; o < plan.order_count; ++o) uses += plan.orders[o] == last ? 1 : 0;
  if (uses == 1) {
    plan.patterns[last].jumps = true;
    return;
  }
  plan.patterns[plan.pattern_count] = PlanPattern{plan.patterns[last].first_row, plan.patterns[last].rows, true};
  plan.orders[plan.order_count - 1] = static_cast<std::uint8_t>(plan.pattern_count++);
}

// More orders or patterns than IT has: the song loops where module 1 loops,
// or cannot be written when chip 1's first pass alone needs them.
void loop_where_module_1_loops(Planner& p) {
  if (!p.wrap.reached) fail_bad_module();
  TwoChipPlan& plan = *p.plan;
  plan.order_count = p.wrap.order_count;
  plan.pattern_count = p.wrap.pattern_count;
  plan.row_count = p.wrap.row_count;
  plan.delayed_count = p.wrap.delayed_count;
  plan.loop_cut = true;
  finish(p, p.first_order_of_position[p.wrap.loop_position], p.wrap.frame);
}

int find_boundary(const Planner& p, const Boundary& boundary) {
  for (int b = 0; b < p.boundary_count; ++b) {
    const Boundary& seen = p.boundaries[b];
    if (seen.shape == boundary.shape && seen.marks[0] == boundary.marks[0] && seen.marks[1] == boundary.marks[1])
      return seen.order;
  }
  return -1;
}

// A chip's row of `event` into the IT row.
void take_row(Planner& p, PlanRow& row, const RowEvent& event, int chip, int row_frame, int it_row) {
  TwoChipPlan& plan = *p.plan;
  row.pattern[chip] = event.pattern[chip];
  row.row[chip] = event.row[chip];
  row.delay[chip] = static_cast<std::uint8_t>(event.frame - row_frame);
  p.current_pattern[chip] = event.pattern[chip];
  p.current_row[chip] = event.row[chip];
  if (row.delay[chip] == 0) return;
  if (plan.delayed_count < max_listed_delays) {
    plan.delayed[plan.delayed_count] = DelayedRow{plan.order_count, it_row, chip, row.delay[chip]};
  }
  ++plan.delayed_count;
}

}  // namespace

void plan_two_chip_song(const chip::TwoChipSong& song, chip::TwoChipPlayer& player, TwoChipPlan& plan) {
  Planner& p = planner;
  p.song = &song;
  p.player = &player;
  p.plan = &plan;
  for (int c = 0; c < turbosound_chips; ++c) {
    p.row_in_position[c] = 0;
    p.entries_seen[c] = 0;
    p.last_position[c] = -1;
    p.current_pattern[c] = 0;
    p.current_row[c] = 0;
  }
  p.it_speed = module_byte(*song.modules[0], pt3_header::tempo);
  p.open = false;
  p.open_first = p.open_rows = 0;
  p.last_row_frame = 0;
  p.last_row_tempo = false;
  p.boundary_count = 0;
  for (int& order : p.first_order_of_position) order = -1;
  p.wrap = WrapPoint{};
  plan.order_count = 0;
  plan.first_pass_orders = -1;
  plan.jump_order = 0;
  plan.loop_cut = false;
  plan.frames = 0;
  plan.pattern_count = 0;
  plan.row_count = 0;
  plan.delayed_count = 0;

  chip::start_two_chips(song, player);
  RowEvent current = next_event(p);
  for (;;) {
    RowEvent next = next_event(p);
    // The other chip's row a few frames on joins this one's, delayed.
    const bool single = current.read == 1 || current.read == 2;
    const bool joined = single && next.read == (3 ^ current.read) && next.frame - current.frame <= max_note_delay;
    const RowEvent& last = joined ? next : current;
    const bool chip1_enters = (current.read & 1 && current.entered[0]) || (joined && next.read & 1 && next.entered[0]);
    const RowEvent& chip1_event = (current.read & 1) != 0 ? current : next;
    const RowEvent& chip2_event = (current.read & 2) != 0 ? current : next;
    const bool chip2_enters = ((current.read & 2) != 0 || joined) && chip2_event.entered[1];
    const int row_frame = current.frame;

    if (!p.open || chip1_enters || p.open_rows == max_song_rows) {
      if (p.open) close_order(p, row_frame);
      if (chip1_enters) {
        Boundary boundary{{last.marks[0], last.marks[1]}, 0, plan.order_count};
        if (joined) boundary.shape = ((current.read & 1) != 0 ? 1 : 2) * 16 + (next.frame - current.frame);
        const int repeat = find_boundary(p, boundary);
        if (repeat >= 0) return finish(p, repeat, row_frame);
        const int position = chip1_event.marks[0].position;
        if (chip1_event.wrapped[0]) {
          if (!p.wrap.reached) {
            p.wrap = WrapPoint{true, plan.order_count, plan.pattern_count, plan.row_count, plan.delayed_count,
                               row_frame, position};
            plan.first_pass_orders = plan.order_count;
          }
          // Both chips loop to one position together: the jump goes there.
          if (chip2_enters && chip2_event.wrapped[1] && chip2_event.marks[1].position == position) {
            return finish(p, p.first_order_of_position[position], row_frame);
          }
        }
        if (plan.order_count < max_song_orders) p.boundaries[p.boundary_count++] = boundary;
        if (!p.wrap.reached && p.first_order_of_position[position] < 0)
          p.first_order_of_position[position] = plan.order_count;
      }
      // Room for one more order, its pattern and a closing copy.
      if (plan.order_count == max_song_orders || plan.pattern_count >= max_song_patterns - 1)
        return loop_where_module_1_loops(p);
      PlanOrder& start = plan.order_starts[plan.order_count];
      start.pattern[0] = static_cast<std::uint8_t>(chip1_enters ? chip1_event.pattern[0] : p.current_pattern[0]);
      const bool chip2_reads = (current.read & 2) != 0 || joined;
      start.pattern[1] = static_cast<std::uint8_t>(chip2_reads ? chip2_event.pattern[1] : p.current_pattern[1]);
      start.chip2_row = static_cast<std::uint8_t>(chip2_reads ? chip2_event.row[1] : p.current_row[1]);
      start.frame = row_frame;
      p.open = true;
      p.open_first = plan.row_count;
      p.open_rows = 0;
    } else {
      end_row(p, plan.rows[p.open_first + p.open_rows - 1], row_frame);
    }

    PlanRow& row = plan.rows[p.open_first + p.open_rows];
    row = PlanRow{{-1, -1}, {0, 0}, {0, 0}, 0, false};
    for (int c = 0; c < turbosound_chips; ++c) {
      if ((current.read & 1 << c) != 0) take_row(p, row, current, c, row_frame, p.open_rows);
      if (joined && (next.read & 1 << c) != 0) take_row(p, row, next, c, row_frame, p.open_rows);
    }
    p.last_row_frame = row_frame;
    p.last_row_tempo = current.tempo || (joined && next.tempo);
    ++p.open_rows;
    current = joined ? next_event(p) : next;
  }
}

}  // namespace kestro
