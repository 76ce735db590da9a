#include "tests/support/in_memory_run.h"

#include <cstdio>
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

namespace kestro::testing {
namespace {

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

MemoryConversion convert(const Bytes& module, const VolumeTable& volumes, bool chip_sounds) {
  // The run's records are large; one set, reused, like the program's own.
  static auto image = std::make_unique<ModuleImage>();
  static auto order = std::make_unique<SongOrder>();
  static auto grid = std::make_unique<RowGrid>();
  static auto song = std::make_unique<Song>();
  static auto buffer = std::make_unique<ItModuleBuffer>();
  static auto sounds = std::make_unique<chip::ChipSounds>();
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile");
  MemoryConversion conversion;
  conversion.run = capture_run([&] {
    load_module_from_memory(module.data(), module.size(), *image);
    build_song_order(*image, *order);
    if (chip_sounds) chip::build_chip_sounds(*image, *order, *sounds);
    {
      const PendingItModule pending(file, *song, *buffer);
      translate_song(*image, *order, volumes, chip_sounds ? sounds.get() : nullptr, *grid, *song);
    }
    write_it_stream(file, *song, *buffer);
  });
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
