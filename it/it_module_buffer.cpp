/*
 * Appends to and patches the module held in memory. Puts advance the length while patches leave it
 * alone, and a store that does not fit ends the run.
 */
#include "it/it_module_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/failure.h"

namespace kestro {

void fail_it_module_bound() { fail_write(); }

void put_block(ItModuleBuffer& out, const void* data, std::size_t size) {
  // Subtracting from the bound, which length never passes, avoids a sum that a huge size could
  // wrap.
  if (size > it_module_bound - out.length) fail_it_module_bound();
  std::memcpy(out.bytes + out.length, data, size);
  out.length += static_cast<std::uint32_t>(size);
}

void put_formatted(ItModuleBuffer& out, const char* format, ...) {
  const std::size_t room = it_module_bound - out.length;
  std::va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(reinterpret_cast<char*>(out.bytes + out.length), room, format, args);
  va_end(args);
  // vsnprintf also stores a terminating 0 after the text, inside the room.
  if (written < 0 || static_cast<std::size_t>(written) >= room) fail_it_module_bound();
  // The terminating 0 is not counted, so the next put overwrites it.
  out.length += static_cast<std::uint32_t>(written);
}

void patch_le16(ItModuleBuffer& out, std::uint32_t offset, std::uint32_t value) {
  // Measured against the length, not the bound: only bytes already put can be patched.
  if (offset + 2 > out.length) fail_it_module_bound();
  store_le16(out.bytes + offset, value);
}

void patch_le32(ItModuleBuffer& out, std::uint32_t offset, std::uint32_t value) {
  if (offset + 4 > out.length) fail_it_module_bound();
  store_le32(out.bytes + offset, value);
}

}  // namespace kestro
