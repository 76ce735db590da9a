#include "web/kestro_wasm.h"

#include <cstdio>
#include <cstring>

#include "base/console_text.h"
#include "driver/run.h"

namespace {

// Room for a run's console text: the banner, the "Converting: " line with a
// name of up to a path's length, and one message.
constexpr int console_bytes = 16384;
char console_text[console_bytes + 1];
int console_length = 0;

}  // namespace

extern "C" int kestro_web_run(int count, const char* const* arguments) {
  std::memset(console_text, 0, sizeof console_text);
  std::FILE* console = fmemopen(console_text, console_bytes, "w");
  if (console == nullptr) return -1;
  kestro::set_console(console);
  const int exit_code = kestro::run_kestro(count, arguments);
  std::fflush(console);
  console_length = static_cast<int>(std::ftell(console));
  std::fclose(console);
  kestro::set_console(nullptr);
  console_text[console_length] = '\0';
  return exit_code;
}

extern "C" const char* kestro_web_console() { return console_text; }

extern "C" int kestro_web_console_length() { return console_length; }
