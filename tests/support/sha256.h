// SHA-256 (FIPS 180-4) of a byte string, as lower-case hex: the checksums of
// the golden table, comparable with what sha256sum prints.
#pragma once

#include <string>

#include "tests/support/pt3_builder.h"

namespace kestro::testing {

std::string sha256_hex(const Bytes& bytes);

}  // namespace kestro::testing
