// The demo song that ships with KESTRO, made by the project itself.
#pragma once

#include "tests/support/pt3_builder.h"

namespace kestro::demo {

// The bytes of demo/demo.pt3.
testing::Bytes demo_module();

}  // namespace kestro::demo
