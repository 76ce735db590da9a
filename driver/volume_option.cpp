#include "driver/volume_option.h"

#include "base/failure.h"

namespace kestro {
namespace {

constexpr unsigned highest_volume = 64;
// Any value above 64 is refused alike, so digits stop counting past it and a
// long number cannot wrap around into range.
constexpr unsigned refused_volume = highest_volume + 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Commas separate the numbers like white space.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

bool is_volume_option(const char* argument) {
  if (argument[0] != '/' || (argument[1] != 'v' && argument[1] != 'V')) return false;
  for (const char* c = argument + 2; *c != '\0'; ++c) {
    if (!is_digit(*c) && !is_separator(*c) && *c != '+' && *c != '-') return false;
  }
  return true;
}

void apply_volume_option(const char* argument, VolumeTable& table) {
  const char* at = argument + 2;
  unsigned values[16] = {};
  for (int entry = 1; entry <= 15; ++entry) {
    while (is_separator(*at)) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    if (!is_digit(*at)) fail_volume_table();  // fewer than 15 numbers
    unsigned value = 0;
    for (; is_digit(*at); ++at) {
      value = value * 10 + static_cast<unsigned>(*at - '0');
      if (value > highest_volume) value = refused_volume;
    }
    if (negative && value != 0) value = refused_volume;
    values[entry] = value;
  }
  for (int entry = 1; entry <= 15; ++entry) {
    if (values[entry] > highest_volume) fail_volume_table();
    table.entries[entry] = static_cast<std::uint16_t>(values[entry]);
  }
}

}  // namespace kestro
