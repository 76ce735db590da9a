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

namespace kestro::web {

// Runs `step` with the console text going into console_text.
int with_console(int (*step)(void*), void* context) {
  std::memset(console_text, 0, sizeof console_text);
  console_length = 0;
  std::FILE* console = fmemopen(console_text, console_bytes, "w");
  kestro::set_console(console);
  const int result = step(context);
  if (console != nullptr) {
    std::fflush(console);
    console_length = static_cast<int>(std::ftell(console));
    std::fclose(console);
  }
  kestro::set_console(nullptr);
  console_text[console_length] = '\0';
  return result;
}

}  // namespace kestro::web

namespace {

struct RunWords {
  int count;
  const char* const* arguments;
};

int run(void* context) {
  const auto& words = *static_cast<RunWords*>(context);
  return kestro::run_kestro(words.count, words.arguments);
}

}  // namespace

extern "C" int kestro_web_run(int count, const char* const* arguments) {
  RunWords words{count, arguments};
  return kestro::web::with_console(run, &words);
}

extern "C" const char* kestro_web_console() { return console_text; }

extern "C" int kestro_web_console_length() { return console_length; }
