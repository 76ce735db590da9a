#include "driver/banner.h"

#include "base/console_text.h"
#include "base/messages.h"

namespace kestro {
namespace {

// Box width in characters: the frame's two glyphs and 70 inside.
constexpr int box_inner_width = 70;

// The frame glyphs; a DOS console shows them from code page 437 (C9 CD BB BA C7 C4 B6 C8 BC).
constexpr char top_left[] = "\u2554", top_right[] = "\u2557", double_bar[] = "\u2550";
constexpr char side[] = "\u2551";
constexpr char rule_left[] = "\u255f", rule_right[] = "\u2562", single_bar[] = "\u2500";
constexpr char bottom_left[] = "\u255a", bottom_right[] = "\u255d";

void print_frame_line(const char* left, const char* bar, const char* right) {
  console_print(left);
  for (int i = 0; i < box_inner_width; ++i) console_print(bar);
  console_print(right);
  console_print("\n");
}

// A text line of the box: `indent` spaces, the text, spaces up to the right side.
void print_text_line(int indent, const char* text) {
  console_printf("%s%*s%-*s%s\n", side, indent, "", box_inner_width - indent, text, side);
}

}  // namespace

void print_banner() {
  console_print("\n");
  print_frame_line(top_left, double_bar, top_right);
  print_text_line(29, messages::banner_lines[0]);
  print_frame_line(rule_left, single_bar, rule_right);
  for (int line = 1; line < 4; ++line) print_text_line(1, messages::banner_lines[line]);
  print_frame_line(bottom_left, double_bar, bottom_right);
  console_print("\n");
}

}  // namespace kestro
