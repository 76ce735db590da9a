#include "driver/console.h"

#include <cstdarg>

#include "driver/platform.h"

namespace kestro {
namespace {

std::FILE* console_stream = nullptr;  // nullptr: standard output

std::FILE* console() { return console_stream != nullptr ? console_stream : stdout; }

// All console text goes out through these two, which the platform writes.
void put(const char* text) { console_puts(console(), text); }

__attribute__((format(printf, 1, 2))) void print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  console_vprintf(console(), format, args);
  va_end(args);
}

// Box width in characters: the frame's two glyphs and 70 inside.
constexpr int box_inner_width = 70;

// The frame glyphs; a DOS console shows them from code page 437 (C9 CD BB BA C7 C4 B6 C8 BC).
constexpr char top_left[] = "\u2554", top_right[] = "\u2557", double_bar[] = "\u2550";
constexpr char side[] = "\u2551";
constexpr char rule_left[] = "\u255f", rule_right[] = "\u2562", single_bar[] = "\u2500";
constexpr char bottom_left[] = "\u255a", bottom_right[] = "\u255d";

void print_frame_line(const char* left, const char* bar, const char* right) {
  put(left);
  for (int i = 0; i < box_inner_width; ++i) put(bar);
  put(right);
  put("\n");
}

// A text line of the box: `indent` spaces, the text, spaces up to the right side.
void print_text_line(int indent, const char* text) {
  print("%s%*s%-*s%s\n", side, indent, "", box_inner_width - indent, text, side);
}

}  // namespace

void set_console(std::FILE* stream) { console_stream = stream; }

void console_print(const char* text) { put(text); }

void console_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  console_vprintf(console(), format, args);
  va_end(args);
}

void print_banner() {
  put("\n");
  print_frame_line(top_left, double_bar, top_right);
  print_text_line(29, "KESTRO 1.01");
  print_frame_line(rule_left, single_bar, rule_right);
  print_text_line(1, "Music convertor: Pro Tracker 3 (ZX Spectrum) -> Impulse Tracker (PC)");
  print_text_line(1, "Turns AY-chip songs into IT patterns: notes, volumes, effects, flow");
  print_text_line(1, "Bring your own samples: the IT module holds patterns only");
  print_frame_line(bottom_left, double_bar, bottom_right);
  put("\n");
}

}  // namespace kestro
