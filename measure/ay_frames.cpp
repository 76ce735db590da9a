/*
 * Reads the ay-frames text in two stages: read_ay_frames gathers the unpacked bytes into one
 * string, and parse_ay_frames cuts that into lines for a Parser. The Parser writes straight into
 * the caller's recording and keeps flags for the sections already met, which enforce the sequence
 * of F lines, END, TABLES, then NOTES and VOLUMES in either order. The first line that fails stops
 * the reading, and finish checks at the end that no required section is absent.
 */
#include "measure/ay_frames.h"

#include <zlib.h>

#include <charconv>
#include <string_view>

namespace kestro::measure {
namespace {

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> words_of(std::string_view line) {
  // The views point into the line's own text, so they are usable only while that text lives. A
  // carriage return splits words too, so CRLF line ends parse like plain ones.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// True only when the whole word is a number: "12x" fails although value has already become 12.
// from_chars takes a minus sign but no "0x", hence the callers' checks for negative values.
bool number(std::string_view word, int base, int& value) {
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  return ec == std::errc() && end == word.data() + word.size();
}

struct Parser {
  const std::string& name;
  std::string& error;
  AyRecording& out;
  int line_number = 0;
  bool seen_end = false, seen_tables = false, seen_notes = false, seen_volumes = false;

  bool fail(const std::string& why) {
    error = name + ":" + std::to_string(line_number) + ": " + why;
    return false;
  }

  bool frame(const std::vector<std::string_view>& w) {
    if (seen_end) return fail("frame after END");
    if (w.size() != 2 + ay_registers + 1) return fail("a frame line holds its number, 14 registers and w13");
    int n = 0;
    // The frame number must equal the count so far, so the first is 0 and a gap or a repeat fails.
    if (!number(w[1], 10, n) || n != static_cast<int>(out.frames.size())) return fail("frames out of order");
    AyFrame f;
    for (int r = 0; r < ay_registers; ++r) {
      int v = 0;
      if (!number(w[2 + r], 16, v) || v < 0 || v > 255) return fail("bad register value");
      f.r[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(v);
    }
    int w13 = 0;
    if (!number(w[2 + ay_registers], 10, w13) || (w13 != 0 && w13 != 1)) return fail("w13 is 0 or 1");
    f.r13_written = w13 == 1;
    out.frames.push_back(f);
    return true;
  }

  // values must have room for count numbers; on failure those before the bad one are already
  // stored.
  bool table(const std::vector<std::string_view>& w, int* values, int count, int highest) {
    if (static_cast<int>(w.size()) != 1 + count) return fail(std::string(w[0]) + " holds " + std::to_string(count) + " values");
    for (int i = 0; i < count; ++i)
      if (!number(w[1 + static_cast<std::size_t>(i)], 10, values[i]) || values[i] < 0 || values[i] > highest)
        return fail("bad value in " + std::string(w[0]));
    return true;
  }

  bool line(std::string_view text) {
    ++line_number;
    const std::vector<std::string_view> w = words_of(text);
    if (w.empty()) return true;
    if (w[0] == "F") return frame(w);
    if (w[0] == "END") {
      if (seen_end || w.size() != 3 || !number(w[1], 10, out.end_frames) || !number(w[2], 10, out.loop_position))
        return fail("END holds the frame count and the loop position, once");
      if (out.end_frames != static_cast<int>(out.frames.size())) return fail("END's frame count differs from the frames");
      seen_end = true;
      return true;
    }
    // The assignment is also the return value, true.
    if (w[0] == "TABLES") return seen_end ? (seen_tables = true) : fail("TABLES before END");
    if (w[0] == "NOTES") {
      if (!seen_tables || seen_notes) return fail("NOTES outside TABLES");
      seen_notes = true;
      return table(w, out.notes.data(), ay_notes, 4095);
    }
    if (w[0] == "VOLUMES") {
      if (!seen_tables || seen_volumes) return fail("VOLUMES outside TABLES");
      seen_volumes = true;
      // The 256 values fill the rows one after another: value 35 lands in volumes[2][3].
      return table(w, out.volumes[0].data(), 256, 15);
    }
    return fail("unknown line '" + std::string(w[0]) + "'");
  }

  bool finish() {
    if (!seen_end) return fail("no END line");
    if (!seen_notes || !seen_volumes) return fail("no NOTES and VOLUMES tables");
    return true;
  }
};

}  // namespace

bool parse_ay_frames(const std::string& text, const std::string& name, AyRecording& recording, std::string& error) {
  recording = AyRecording{};
  Parser parser{name, error, recording};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!parser.line(std::string_view(text).substr(start, end - start))) return false;
    // Steps over the newline, so text that ends in one gives no extra empty line.
    start = end + 1;
  }
  return parser.finish();
}

bool read_ay_frames(const std::string& path, AyRecording& recording, std::string& error) {
  gzFile file = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!file) {
    error = path + ": cannot open";
    return false;
  }
  std::string text;
  char block[65536];
  int got = 0;
  while ((got = gzread(file, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(got));
  int code = Z_OK;
  // gzerror's string belongs to the open file, so it is copied into reason before gzclose frees
  // it.
  const char* why = got < 0 ? gzerror(file, &code) : nullptr;
  const std::string reason = why ? why : "";
  gzclose(file);
  if (got < 0) {
    error = path + ": " + reason;
    return false;
  }
  return parse_ay_frames(text, path, recording, error);
}

}  // namespace kestro::measure
