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

}  // extern "C"
