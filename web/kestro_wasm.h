// What the WebAssembly build offers the page: the command line's run over
// files in memory, and the chip's sound of a module. A C interface, called
// from the page's worker (web/worker.js) through Emscripten's module object.
//
// A run: the worker writes the module into Emscripten's in-memory file
// system, calls kestro_web_run with the words kestro's command line would get
// (`[/vN1,...] [/s] NAME NAME.it [NAME.txt]`), then reads back the files the
// run wrote and the console text it printed.
#pragma once

extern "C" {

// Runs kestro with `count` arguments (UTF-8 text, those after the program
// name), its console captured; the result is kestro's exit code.
int kestro_web_run(int count, const char* const* arguments);

// The console text of the last run, NUL-terminated, and its length in bytes.
const char* kestro_web_console();
int kestro_web_console_length();

// The chip's sound (web/chip_render.h): opens the module in `bytes` for a
// render at `sample_rate` (a multiple of 50), the chip panned or in mono.
// The result is the song's frames, or -1 for a module kestro refuses (its
// message is then the console text) or a sample rate it cannot render.
int kestro_web_chip_open(const unsigned char* bytes, int length, int sample_rate, int mono);
// The frame where the song's loop starts.
int kestro_web_chip_loop_frame();
// Renders the next frames into the block and gives how many (0 at the end);
// the block's left and right samples and each frame's three channel levels.
int kestro_web_chip_render();
const float* kestro_web_chip_left();
const float* kestro_web_chip_right();
const float* kestro_web_chip_levels();

}  // extern "C"

namespace kestro::web {

// Runs step(context) with the console text going where kestro_web_console
// reads it; gives what the step gave.
int with_console(int (*step)(void*), void* context);

}  // namespace kestro::web
