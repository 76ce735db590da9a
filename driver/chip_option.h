// The option "/s" (or "/S"): the IT module also gets instruments and samples
// that play like the AY chip.
#pragma once

namespace kestro {

// True for exactly "/s" or "/S".
inline bool is_chip_option(const char* argument) {
  return argument[0] == '/' && (argument[1] == 's' || argument[1] == 'S') && argument[2] == '\0';
}

}  // namespace kestro
