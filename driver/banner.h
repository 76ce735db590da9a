// The banner every run of kestro prints first.
#pragma once

namespace kestro {

// The 7-line box framed by blank lines, as UTF-8 box-drawing characters.
void print_banner();

}  // namespace kestro
