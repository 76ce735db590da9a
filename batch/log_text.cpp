// The texts of a batch run: kestro's message out of what it printed, the
// log's lines, and names made safe for one line.
#include <cstdio>

#include "batch/batch.h"
#include "base/messages.h"
#include "system/names.h"

namespace kestro::batch {
namespace {

// The banner's last glyph (U+255D) ends its box; an empty line follows.
constexpr char banner_end[] = "\u255d";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the UTF-8 sequence starting at `at`, 0 when it is not one.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F, minimum = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F, minimum = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07, minimum = 0x10000;
  else return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_length(text, at);
    // A backslash in a POSIX name is escaped too, so every \x in a log is an escape.
    const bool escaped_backslash = c == '\\' && system::path_separator == '/';
    if (length == 0 || c < 0x20 || c == 0x7F || escaped_backslash) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      result += escape;
      ++at;
    } else {
      result.append(text, at, length);
      at += length;
    }
  }
  return result;
}

std::string kestro_message(const std::string& printed, const std::string& pt3_path) {
  const std::size_t box_end = printed.rfind(banner_end);
  std::string text = box_end == std::string::npos ? printed : printed.substr(box_end + sizeof banner_end - 1);
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  text.erase(0, start);

  const int prefix_length = std::snprintf(nullptr, 0, messages::converting, pt3_path.c_str());
  std::string converting(static_cast<std::size_t>(prefix_length) + 1, '\0');
  std::snprintf(converting.data(), converting.size(), messages::converting, pt3_path.c_str());
  converting.pop_back();
  if (text.compare(0, converting.size(), converting) == 0) text.erase(0, converting.size());

  // Its lines, each trimmed, joined by single spaces.
  std::string joined_lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t first = at, last = end;
    while (first < last && is_space(text[first])) ++first;
    while (last > first && is_space(text[last - 1])) --last;
    if (last > first) {
      if (!joined_lines.empty()) joined_lines += ' ';
      joined_lines.append(text, first, last - first);
    }
    at = end + 1;
  }
  return joined_lines.empty() ? "no output" : joined_lines;
}

std::string log_line(const LogEntry& entry) {
  const std::string code = entry.state == EntryState::module ? std::to_string(entry.exit_code) : "-";
  return printable(entry.relative) + "\t" + code + "\t" + printable(entry.message) + "\n";
}

std::string message_kind(const std::string& message) {
  const std::size_t open = message.find('"');
  const std::size_t close = open == std::string::npos ? open : message.rfind('"');
  if (close == std::string::npos || close == open) return message;
  return message.substr(0, open + 1) + "\u2026" + message.substr(close);
}

}  // namespace kestro::batch
