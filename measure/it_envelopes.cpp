/*
 * Clears the enable bit of three envelopes in each instrument of an IT module held in memory: the
 * header's counts locate the pointer table behind the order list, and flags are written only after
 * each pointer passes its range check.
 */
#include "measure/it_envelopes.h"

#include <array>
#include <cstddef>

namespace kestro::measure {
namespace {

// The IT header's fields read here, and the instrument record's envelopes.
constexpr std::size_t ord_num_field = 32;  // OrdNum, 2 bytes
constexpr std::size_t ins_num_field = 34;  // InsNum, 2 bytes
constexpr std::size_t header_size = 192;   // the order list follows
constexpr std::size_t instrument_size = 554;
constexpr std::array<std::size_t, 3> envelope_flags = {304, 386, 468};  // volume, panning, pitch
constexpr std::uint8_t envelope_on = 0x01;

// Little-endian: the highest byte is taken first, so bytes 34 12 read as 0x1234. Callers check the
// range.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

bool switch_envelopes_off(std::vector<std::uint8_t>& it) {
  if (it.size() < header_size || it[0] != 'I' || it[1] != 'M' || it[2] != 'P' || it[3] != 'M') return false;
  const std::size_t orders = le(it, ord_num_field, 2);
  const std::size_t instruments = le(it, ins_num_field, 2);
  // One byte per order: 10 orders put the table at 202.
  const std::size_t table = header_size + orders;
  if (table + 4 * instruments > it.size()) return false;
  // A separate pass, since a bad pointer met while writing would leave earlier instruments
  // changed.
  for (std::size_t i = 0; i < instruments; ++i)
    if (le(it, table + 4 * i, 4) + instrument_size > it.size()) return false;
  for (std::size_t i = 0; i < instruments; ++i) {
    const std::size_t record = le(it, table + 4 * i, 4);
    for (const std::size_t flags : envelope_flags) it[record + flags] &= static_cast<std::uint8_t>(~envelope_on);
  }
  return true;
}

}  // namespace kestro::measure
