// The IT order list and rows of a TurboSound song, planned from both chips
// as the chip model plays them (chip/pt3_player.h), row by row:
//
//   - an order begins where chip 1 enters a position (or where an IT
//     pattern's 200 rows are full); chip 2 plays on from wherever it stands;
//   - an IT row begins where a chip reads a row. A row of the other chip
//     read a few frames later (before the first chip's next row, at most
//     15 frames on) joins it with a note delay (SDx), so that rows played
//     together on the chips stay together in the tracker; every IT row
//     lasts the frames until the next, its speed stated where a chip's row
//     sets the tempo or where it differs from the speed in force;
//   - orders whose rows are the same play one IT pattern;
//   - the song ends where both chips' states repeat at one of chip 1's
//     order boundaries, or where both loop to one position together: the
//     last order jumps back there. Where the repeat would need more orders
//     or patterns than IT has, the song loops where module 1 loops.
#pragma once

#include <cstdint>

#include "chip/pt3_player.h"
#include "song/song.h"

namespace kestro {

inline constexpr int max_plan_rows = max_song_patterns * max_song_rows;
inline constexpr int max_listed_delays = 32;  // the delayed rows the plan lists (it counts them all)
inline constexpr int max_note_delay = 15;     // SDx

// One IT row: the row each chip reads in it, and when.
struct PlanRow {
  std::int8_t pattern[turbosound_chips];  // the chip's PT3 pattern read here; −1: none, its row goes on
  std::uint8_t row[turbosound_chips];     // the row of that pattern (counted from 0 at its position)
  std::uint8_t delay[turbosound_chips];   // frames after the IT row's start the chip reads it
  std::uint8_t speed;                     // frames until the next IT row
  bool sets_speed;                        // the row states its speed (Axx)
};

struct PlanPattern {
  int first_row;  // in TwoChipPlan::rows
  int rows;       // 1..200
  bool jumps;     // its last row jumps to the loop order
};

// Where an order begins: each chip's pattern there and chip 2's row in it.
struct PlanOrder {
  std::uint8_t pattern[turbosound_chips];
  std::uint8_t chip2_row;  // 0: chip 2 begins its pattern with chip 1
  int frame;
};

struct DelayedRow {
  int order, row;  // the IT row
  int chip;        // 0, 1
  int delay;       // frames
};

struct TwoChipPlan {
  int order_count;
  std::uint8_t orders[max_song_orders];  // the IT pattern of each order
  PlanOrder order_starts[max_song_orders];
  int first_pass_orders;  // orders before chip 1 wraps to its loop (−1: the song ends first); the rest unroll the loop
  int jump_order;         // the order the last one jumps to
  bool loop_cut;          // the states repeat too late for IT: the song loops where module 1 loops
  int frames;             // frames from the start to the jump
  int pattern_count;
  PlanPattern patterns[max_song_patterns];
  int row_count;
  PlanRow rows[max_plan_rows];
  int delayed_count;      // rows given a note delay
  DelayedRow delayed[max_listed_delays];
};

// Plans the song; `player` is the working record. Ends the run with
// "\nIncorrect pt3-file!\n\n" where chip 1's first pass needs more orders
// or patterns than IT has, or a row lasts more frames than IT's speed holds.
void plan_two_chip_song(const chip::TwoChipSong& song, chip::TwoChipPlayer& player, TwoChipPlan& plan);

}  // namespace kestro
