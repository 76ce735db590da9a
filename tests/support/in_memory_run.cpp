/*
 * Runs the converter's steps inside the test process and hands back what they printed and wrote.
 * Everything goes through capture_run, which points the console at a temporary stream and turns a
 * RunEnded exception into fields of its result. Reading a song and converting one are steps passed
 * to it, so a refused module comes back as data the test can check. A conversion writes its module
 * to a second temporary file, read back once the step is over.
 */
#include "tests/support/in_memory_run.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "chip/chip_sounds.h"
#include "base/console_text.h"
#include "base/failure.h"
#include "it/it_writer.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "song/song.h"
#include "translate/translate_song.h"
#include "translate/two_chip_plan.h"
#include "translate/two_chip_song.h"

namespace kestro::testing {
namespace {

// Reads from the start whatever the position was, and leaves the file open: closing it stays with
// the caller.
Bytes contents_of(std::FILE* file) {
  std::fflush(file);
  Bytes bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

}  // namespace

CapturedRun capture_run(const std::function<void()>& step) {
  std::FILE* console = std::tmpfile();
  if (console == nullptr) throw std::runtime_error("tmpfile");
  set_console(console);
  CapturedRun result;
  try {
    step();
  } catch (const RunEnded& ended) {
    result.ended = true;
    result.exit_code = ended.exit_code;
  } catch (...) {
    // Any other exception goes on to the test, but first the console is taken off the scratch
    // stream, so that it is not left pointing at a closed file.
    set_console(nullptr);
    std::fclose(console);
    throw;
  }
  set_console(nullptr);
  const Bytes text = contents_of(console);
  result.console.assign(text.begin(), text.end());
  std::fclose(console);
  return result;
}

// The song is returned even when the run ended early, perhaps only partly filled, so check
// `refusal` before using it.
std::unique_ptr<ReadSong> read_song(const Bytes& bytes, std::string& refusal) {
  auto song = std::make_unique<ReadSong>();
  const CapturedRun run = capture_run([&] {
    load_song_file_from_memory(bytes.data(), bytes.size(), song->file);
    read_song_modules(song->file, song->layout, song->images[0], song->orders[0], song->images[1], song->orders[1]);
  });
  refusal = run.ended ? run.console : "";
  return song;
}

namespace {

// The run's records are large; one set, reused, like the program's own.
struct ConversionRecords {
  SongFile file;
  TurboSoundLayout layout;
  ModuleImage images[turbosound_chips];
  SongOrder orders[turbosound_chips];
  RowGrid grids[turbosound_chips];
  chip::TwoChipPlayer chips;
  TwoChipPlan plan;
  Song song;
  ItModuleBuffer buffer;
  chip::ChipSounds sounds;
};

// As the run converts after "Converting: ": one chip, or both of a TurboSound song.
MemoryConversion convert(const Bytes& module, const VolumeTable& volumes, bool chip_sounds) {
  // Built on the first call and kept for the later ones, so two conversions must not overlap.
  static auto records = std::make_unique<ConversionRecords>();
  ConversionRecords& r = *records;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile");
  MemoryConversion conversion;
  conversion.run = capture_run([&] {
    // The records still hold the previous conversion, so both orders are emptied before the new
    // module is read.
    r.orders[0] = SongOrder{};
    r.orders[1] = SongOrder{};
    load_song_file_from_memory(module.data(), module.size(), r.file);
    read_song_modules(r.file, r.layout, r.images[0], r.orders[0], r.images[1], r.orders[1]);
    const bool one = r.layout.form == one_chip;
    // The chip sounds' own table stands for no "/v"; any other is a user's.
    const bool own_table = std::equal(std::begin(volumes.entries), std::end(volumes.entries),
                                      std::begin(chip_sounds_volume_table.entries));
    // The tables are compared by content, so a caller's equal copy also counts as the own table.
    const VolumeTable* user_volumes = own_table ? nullptr : &volumes;
    if (chip_sounds && one) build_song_sounds(r.images[0], r.orders[0], user_volumes, r.sounds);
    if (one) {
      translate_song(r.images[0], r.orders[0], volumes, chip_sounds ? &r.sounds : nullptr, r.grids[0], r.song);
    } else {
      const bool shared = r.layout.form == shared_module;
      // With a shared module both chips point at image 0 and order 0; otherwise the second chip
      // has its own at index 1.
      chip::TwoChipSong chips{{&r.images[0], &r.images[shared ? 0 : 1]}, {&r.orders[0], &r.orders[shared ? 0 : 1]},
                              r.layout};
      // The plan comes first because both the sounds and the translation take it as input.
      plan_two_chip_song(chips, r.chips, r.plan);
      if (chip_sounds) build_two_chip_song_sounds(chips, r.plan, user_volumes, r.sounds);
      translate_two_chip_song(chips, r.plan, volumes, chip_sounds ? &r.sounds : nullptr, r.grids, r.song);
    }
    write_it_stream(file, r.song, r.buffer);
  });
  // Read whether or not the run ended early; a run that ended before write_it_stream leaves the
  // file empty.
  conversion.it_file = contents_of(file);
  std::fclose(file);
  return conversion;
}

}  // namespace

MemoryConversion convert_in_memory(const Bytes& module, const VolumeTable& volumes) {
  return convert(module, volumes, false);
}

MemoryConversion convert_with_chip_sounds(const Bytes& module, const VolumeTable& volumes) {
  return convert(module, volumes, true);
}

}  // namespace kestro::testing
