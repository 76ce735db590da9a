// The demo song: four positions over three patterns, written so that the IT
// module shows every feature of the conversion.
//
//   position  0  1  2  3      loop position 1
//   pattern   0  1  2  1      pattern 1 plays last and earlier too, so the IT
//                             module gets a closing copy that jumps back to
//                             position 1; pattern 2 has 16 rows and ends with
//                             a break.
//
// Channel A carries the tune (sample 1), B the bass (sample 2, noise on the
// last bars), C a beat (sample 2 under a hardware envelope). The effects: tone
// slides both ways (IT E and F), portamento (G), vibrato (tremor I), releases
// (note cut) and speed changes 5 -> 4 -> 6 -> 5 (A).
#include "demo/demo_module.h"

#include <stdexcept>
#include <string>

namespace kestro::demo {
namespace {

// A note by name as its stream byte: "C-5", "F#4". Octave 1 holds notes 1..12.
std::string n(const std::string& name) {
  static const std::string letters = "C-C#D-D#E-F-F#G-G#A-A#B-";
  const std::size_t index = letters.find(name.substr(0, 2));
  if (name.size() != 3 || index == std::string::npos || index % 2 != 0) throw std::invalid_argument(name);
  const int note = (name[2] - '1') * 12 + static_cast<int>(index / 2) + 1;
  static const char digits[] = "0123456789ABCDEF";
  const int byte = 0x4F + note;
  return std::string{digits[byte >> 4], digits[byte & 15]};
}

// Special commands: the command byte goes before the row's last byte, its
// parameters after it. `step` is a 16-bit word, low byte first.
std::string slide(const std::string& last, const char* delay, const char* step) {
  return std::string("01 ") + last + " " + delay + " " + step;
}
std::string portamento(const std::string& last, const char* delay, const char* step) {
  return std::string("02 ") + last + " " + delay + " 00 00 " + step;
}
std::string vibrato(const std::string& last, const char* on, const char* off) {
  return std::string("05 ") + last + " " + on + " " + off;
}
std::string tempo(const std::string& last, const char* speed) { return std::string("09 ") + last + " " + speed; }

std::string stream(std::initializer_list<std::string> rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "  ";
  return text + "00";
}

}  // namespace

testing::Bytes demo_module() {
  using testing::OrnamentDef;
  using testing::SampleDef;
  testing::Pt3Builder song;
  song.title("KESTRO demo: AY to IT").author("the KESTRO project").tempo(5).positions({0, 1, 2, 1}).loop(1);

  // Pattern 0, 32 rows: the tune in two-row steps, a slide up and a slide down.
  song.pattern(0,
               stream({"B1 02 D1 CF " + n("C-5"), n("E-5"), n("G-5"), slide(n("C-6"), "02", "10 00"), n("B-5"),
                       n("G-5"), slide(n("G-5"), "02", "F0 FF"), n("E-5"), "41 " + n("C-5"), "D0", n("E-5"), "D0",
                       "C0", "B1 06 D0"}),
               stream({"B1 04 D2 CD " + n("C-3"), n("C-3"), n("G-2"), n("G-2"), n("A-2"), n("A-2"), n("F-2"),
                       n("G-2")}),
               stream({"B1 08 D2 CA BA 00 40 " + n("C-4"), "C8 " + n("C-4"), "CA " + n("C-4"), "C8 " + n("C-4")}));

  // Pattern 1, 32 rows: speed 4, portamento, vibrato, a release, speed 6 from row 16.
  song.pattern(1,
               stream({"B1 02 D1 CE " + tempo(n("C-5"), "04"), portamento(n("G-5"), "01", "30 00"), "D0", n("A-5"),
                       vibrato(n("G-5"), "04", "02"), "D0", n("E-5"), "C0", tempo("D0", "06"), n("C-5"),
                       slide(n("E-5"), "01", "08 00"), "D0", slide(n("C-5"), "01", "F8 FF"), "C0", "B1 04 D0"}),
               stream({"B1 04 D2 CD " + n("A-2"), n("A-2"), n("F-2"), n("F-2"), "2A " + n("G-2"), n("G-2"), n("C-3"),
                       "C0"}),
               stream({"B1 10 D2 CA " + n("C-4"), n("C-4")}));

  // Pattern 2, 16 rows: back to speed 5, the arpeggio ornament; a break ends it.
  song.pattern(2,
               stream({"B1 02 D1 CF 41 " + n("C-6"), n("B-5"), n("G-5"), n("E-5"), n("C-5"), n("E-5"), n("G-5"),
                       "C0"}),
               stream({"B1 04 D2 CD " + tempo(n("C-3"), "05"), n("G-2"), n("A-2"), n("G-2")}),
               stream({"B1 08 D2 CA " + n("C-4"), n("C-4")}));

  // Sample 1: a tone that fades from 15 to 12 and holds. Sample 2: a tone
  // that wobbles a little in pitch, looping on its last two lines.
  // Line bytes: B0 bit 0 set = no envelope; B1 bit 7 set = no noise, low nibble = volume.
  song.sample(1, SampleDef{3, {{0x01, 0x8F, 0x0000}, {0x01, 0x8E, 0x0000}, {0x01, 0x8D, 0x0000}, {0x01, 0x8C, 0x0000}}});
  song.sample(2, SampleDef{1, {{0x01, 0x8F, 0x0000}, {0x01, 0x8D, 0xFFFE}, {0x01, 0x8B, 0x0002}}});
  // Ornament 1: a major chord, played as an arpeggio.
  song.ornament(1, OrnamentDef{0, {0, 4, 7}});
  return song.build();
}

}  // namespace kestro::demo
