// Ending the run. No failure is returned to a caller: the operation that
// meets it prints its one message and the run ends with exit code 1.
#pragma once

namespace kestro {

// Thrown to end the run; the run driver catches it, so the open file is
// closed as it unwinds and a harness can go on with the next input.
struct RunEnded {
  int exit_code;
};

[[noreturn]] void end_run(int exit_code);

// Prints `message` on the console and ends the run with exit code 1.
[[noreturn]] void fail_with(const char* message);

[[noreturn]] void fail_read();          // "\nRead error!\n\n"
[[noreturn]] void fail_write();         // "\nWrite error!\n\n"
[[noreturn]] void fail_bad_module();    // "\nIncorrect pt3-file!\n\n"
[[noreturn]] void fail_volume_table();  // "Error: incorrect volume table!\n\n"

}  // namespace kestro
