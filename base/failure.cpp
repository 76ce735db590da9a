/*
 * Ends a run by exception: the named failures go through fail_with, which prints its message
 * before end_run throws RunEnded with exit code 1.
 */
#include "base/failure.h"

#include "base/console_text.h"
#include "base/messages.h"

namespace kestro {

void end_run(int exit_code) { throw RunEnded{exit_code}; }

void fail_with(const char* message) {
  console_print(message);
  end_run(1);
}

void fail_read() { fail_with(messages::read_error); }
void fail_write() { fail_with(messages::write_error); }
void fail_bad_module() { fail_with(messages::bad_module); }
void fail_volume_table() { fail_with(messages::bad_volume_table); }

}  // namespace kestro
