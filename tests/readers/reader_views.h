// What each IT reader reports of a file, loaded from memory, with the
// reader's own numbering turned into IT terms by the tables in
// reader_views.cpp (docs/it-readers.md lists where the readers differ).
#pragma once

#include <string>
#include <vector>

#include "tests/readers/expected_song.h"
#include "tests/support/pt3_builder.h"

namespace kestro::testing {

struct ReaderView {
  std::string reader;          // "libopenmpt" or "libxmp"
  bool loaded = false;
  std::string load_error;
  std::vector<std::string> log;  // every message the reader logged while loading
  std::string title;
  std::string message;
  int initial_speed = 0;
  std::vector<int> orders;       // as the reader lists them
  int channels = 0;
  std::vector<int> pattern_rows;
  std::vector<std::vector<ItRow>> cells;  // [pattern][row], channels past `channels` empty
  double duration_seconds = 0;
};

ReaderView read_with_openmpt(const Bytes& it);
ReaderView read_with_xmp(const Bytes& it);

// libmikmod refuses IT modules without samples; those with chip sounds (/s)
// it loads. It plays the song once through (no loop) on its silent driver.
struct MikmodView {
  bool loaded = false;
  std::string load_error;
  int instruments = 0, samples = 0, patterns = 0, positions = 0;
  double duration_seconds = 0;
};
MikmodView read_with_mikmod(const Bytes& it);
// Only whether libmikmod loads the module (without playing it).
bool mikmod_loads(const Bytes& it);

// libmodplug (GStreamer's module reader and many players') also refuses IT
// modules without samples. Loaded, it tells its instruments and samples and
// the song's length as it counts it, in whole seconds. (Played, it runs on
// past the jump that ends a kestro song, with or without "/s".)
struct ModplugView {
  bool loaded = false;
  int instruments = 0, samples = 0;
  double duration_seconds = 0;
};
ModplugView read_with_modplug(const Bytes& it);

// libopenmpt's own figures for one cell: note as reported, volume command
// number (1 = set volume) and value, effect letter ("" = none) and value.
struct OpenmptRawCell {
  int note;
  int volume_effect;
  int volume;
  std::string effect_letter;
  int value;
};
OpenmptRawCell openmpt_raw_cell(const Bytes& it, int pattern, int row, int channel);

// libxmp's own figures for one cell: its event record.
struct XmpRawCell {
  int note, instrument, volume, effect, value, second_effect;
};
XmpRawCell xmp_raw_cell(const Bytes& it, int pattern, int row, int channel);

}  // namespace kestro::testing
