// The measure's floor: an IT module whose instruments play without their
// envelopes, so that each note holds its sample's level and pitch.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro::measure {

// Switches off the volume, panning and pitch envelopes of every instrument
// (bit 0 of each envelope's flags) in the IT module's bytes; returns false,
// the bytes left as they were, where the header or an instrument pointer
// reaches past the end.
bool switch_envelopes_off(std::vector<std::uint8_t>& it);

}  // namespace kestro::measure
