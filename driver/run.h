// The run: banner, option, argument checks, same-file tests, then loading,
// the IT module and the optional report. Every failure prints its one
// message; the result is the process's exit code (0 after "OK").
#pragma once

namespace kestro {

// `arguments` are those after the program name.
int run_kestro(int count, const char* const* arguments);

}  // namespace kestro
