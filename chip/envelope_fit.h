// Fitting an IT envelope to a per-tick curve: at most 25 nodes, integer
// values, linear between nodes, with an optional loop.
//
// IT plays an envelope one position a tick from the note's start; between
// nodes it interpolates; a loop plays the ticks from its start node to its
// end node, both included, and then goes back to the start node's tick.
#pragma once

#include <cstdint>

namespace kestro::chip {

inline constexpr int envelope_nodes = 25;  // the most an IT envelope holds
inline constexpr int curve_ticks = 128;    // the longest curve fitted

struct EnvelopeNode {
  std::int8_t value;   // 0..64 for volume, −32..32 for pitch (half-semitones)
  std::uint16_t tick;
};

struct ChipEnvelope {
  std::uint8_t node_count;  // 1..25
  bool loops;
  std::uint8_t loop_begin, loop_end;  // node numbers
  EnvelopeNode nodes[envelope_nodes];
};

// The curve to fit: `length` ticks (1..128) of target values and weights.
// With `loops`, ticks loop_tick..length−1 repeat while the note lasts; without,
// the last value holds.
struct Curve {
  int length;
  bool loops;
  int loop_tick;
  double target[curve_ticks];
  double weight[curve_ticks];  // how much each tick's error counts; 0: free
};

// Nodes that follow the curve as closely as 25 integer nodes can, in the
// least-squares sense, values kept within low..high. Every tick gets its own
// node when the curve is short enough.
ChipEnvelope fit_envelope(const Curve& curve, int low, int high);

// The envelope's value at `tick`, as an IT player computes it (loop included).
double envelope_value(const ChipEnvelope& envelope, int tick);

}  // namespace kestro::chip
