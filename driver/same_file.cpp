#include "driver/same_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/failure.h"
#include "base/messages.h"
#include "pt3/module_image.h"
#include "system/files.h"
#include "system/names.h"

namespace kestro {
namespace {

using system::is_rooted;
using system::is_separator;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares `count` bytes, the letters a..z equal to A..Z and any separator
// equal to any other.
bool equal_ignoring_case(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (upper(a[i]) != upper(b[i]) && !(is_separator(a[i]) && is_separator(b[i]))) return false;
  }
  return true;
}

bool same_text(const char* p, const char* q) {
  const std::size_t length = std::strlen(p);
  return length == std::strlen(q) && equal_ignoring_case(p, q, length);
}

// Rooted path A against relative path R read from the start directory D:
// A must be D, a separator and R. A root D ends with its own separator.
bool rooted_is_start_plus_relative(const char* a, const char* r, const char* d) {
  const std::size_t a_length = std::strlen(a), r_length = std::strlen(r), d_length = std::strlen(d);
  const bool d_is_root = d_length > 0 && is_separator(d[d_length - 1]);
  const std::size_t separator = d_is_root ? 0 : 1;
  if (a_length != d_length + separator + r_length) return false;
  if (!equal_ignoring_case(a, d, d_length)) return false;
  if (!d_is_root && !is_separator(a[d_length])) return false;
  return equal_ignoring_case(a + d_length + separator, r, r_length);
}

bool textually_same(const char* p, const char* q, const char* start) {
  if (is_rooted(p) == is_rooted(q)) return same_text(p, q);
  return is_rooted(p) ? rooted_is_start_plus_relative(p, q, start)
                      : rooted_is_start_plus_relative(q, p, start);
}

// The files two names write to; one comparison at a time, no large stack.
system::FullName target_p, target_q;

bool same_target(const char* p, const char* q) {
  return system::write_target(p, target_p) && system::write_target(q, target_q) &&
         (same_text(target_p.text, target_q.text) || system::same_full_name(target_p.text, target_q.text));
}

}  // namespace

void save_start_directory(StartDirectory& start) {
  if (!system::current_directory(start.text)) fail_with(messages::no_current_directory);
}

bool same_file(const char* p, const char* q, const StartDirectory& start) {
  return textually_same(p, q, start.text) || same_target(p, q) || system::same_full_name(p, q) ||
         system::same_existing_file(p, q);
}

bool holds_pt3_module(const char* path) {
  std::FILE* file = system::open_for_reading(path);  // regular files only, never waiting for a writer
  if (file == nullptr) return false;
  std::uint8_t start[sizeof vortex_signature];
  const std::size_t length = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  return begins_with_pt3_signature(start, length);
}

}  // namespace kestro
