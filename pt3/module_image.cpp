/*
 * Takes a PT3 module's bytes into a ModuleImage and serves words from it. load_module_from_memory
 * checks the length before it copies anything, then accept_image settles the form by signature and
 * cuts out the two names. Input that fails either check goes to fail_bad_module.
 */
#include "pt3/module_image.h"

#include <cstring>
#include <initializer_list>

#include "base/failure.h"

namespace kestro {
namespace {

// Compares up to 17 bytes without looking at image.length, so the length check must come first.
bool begins_with(const ModuleImage& image, const char* signature) {
  return std::memcmp(image.bytes, signature, std::strlen(signature)) == 0;
}

// Signature and names; the length is already known to be 216..16384.
void accept_image(ModuleImage& image) {
  if (begins_with(image, pro_tracker_signature)) {
    image.module_form = pro_tracker_form;
  } else if (begins_with(image, vortex_signature)) {
    image.module_form = vortex_form;
  } else {
    fail_bad_module();
  }
  // Both fields lie inside the 216 bytes every accepted file has.
  copy_name_field(image.bytes + pt3_header::title, image.song_title);
  copy_name_field(image.bytes + pt3_header::author, image.song_author);
}

}  // namespace

bool begins_with_pt3_signature(const std::uint8_t* bytes, std::size_t length) {
  for (const char* signature : {pro_tracker_signature, vortex_signature}) {
    const std::size_t size = std::strlen(signature);
    // The length test comes first so that memcmp does not read past a short buffer.
    if (length >= size && std::memcmp(bytes, signature, size) == 0) return true;
  }
  return false;
}

void load_module_from_memory(const std::uint8_t* data, std::size_t size, ModuleImage& image) {
  if (size < static_cast<std::size_t>(min_module_length) || size > static_cast<std::size_t>(max_module_length)) {
    fail_bad_module();
  }
  std::memcpy(image.bytes, data, size);
  image.length = static_cast<std::int32_t>(size);
  accept_image(image);
}

std::uint16_t module_word(const ModuleImage& image, std::uint16_t offset) {
  const std::uint8_t low = module_byte(image, offset);
  const std::uint8_t high = module_byte(image, static_cast<std::uint16_t>(offset + 1));
  // Bytes 0x34 0x12 give 0x1234.
  return static_cast<std::uint16_t>(low | high << 8);
}

void copy_name_field(const std::uint8_t* field, char (&text)[pt3_header::name_size + 1]) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < pt3_header::name_size; ++i) {
    const char c = field[i] == 0 ? ' ' : static_cast<char>(field[i]);
    text[i] = c;
    // `end` is one past the last non-space, so inner spaces stay: "A", NUL, "B" gives "A B", and a
    // blank field gives an empty text.
    if (c != ' ') end = i + 1;
  }
  text[end] = '\0';
}

}  // namespace kestro
