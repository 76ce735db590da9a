#include "driver/run.h"

#include "base/console_text.h"
#include "base/failure.h"
#include "base/messages.h"
#include "chip/chip_sounds.h"
#include "base/checked_file.h"
#include "driver/banner.h"
#include "driver/chip_option.h"
#include "driver/same_file.h"
#include "driver/volume_option.h"
#include "it/it_writer.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "report/text_report.h"
#include "song/song.h"
#include "translate/translate_song.h"

namespace kestro {
namespace {

// The run's records, statically allocated; each run starts them afresh.
struct RunRecords {
  VolumeTable volumes;
  StartDirectory start;
  ModuleImage image;
  SongOrder order;
  RowGrid grid;
  Song song;                 // the IT-shaped song the module translates to
  ItModuleBuffer it_module;  // the IT module, assembled before it is written
  bool chip_sounds_on;       // "/s"
  chip::ChipSounds chip_sounds;
};
RunRecords records;

void run_steps(int count, const char* const* arguments) {
  print_banner();

  // Options stand before the file names, in either order, each at most once
  // (a second one is a file name). They come first, so a malformed volume
  // option is reported even when the file names are missing.
  int shift = 0;
  bool volume_option_read = false;
  for (; shift < count; ++shift) {
    const char* argument = arguments[shift];
    if (!volume_option_read && is_volume_option(argument)) {
      apply_volume_option(argument, records.volumes);
      volume_option_read = true;
    } else if (!records.chip_sounds_on && is_chip_option(argument)) {
      records.chip_sounds_on = true;
    } else {
      break;
    }
  }

  if (records.chip_sounds_on && !volume_option_read) records.volumes = chip_sounds_volume_table;

  if (count < shift + 2 || count > shift + 3) fail_with(messages::usage);
  const char* pt3_file = arguments[shift];
  const char* it_file = arguments[shift + 1];
  const char* text_file = count == shift + 3 ? arguments[shift + 2] : nullptr;

  save_start_directory(records.start);
  if (same_file(pt3_file, it_file, records.start)) fail_with(messages::pt3_is_it);
  if (text_file != nullptr) {
    if (same_file(pt3_file, text_file, records.start)) fail_with(messages::pt3_is_txt);
    if (same_file(it_file, text_file, records.start)) fail_with(messages::it_is_txt);
  }

  console_printf(messages::converting, pt3_file);
  load_module(pt3_file, records.image);
  build_song_order(records.image, records.order);
  if (records.chip_sounds_on) chip::build_chip_sounds(records.image, records.order, records.chip_sounds);
  {
    OpenFile it(open_it_file(it_file));
    {
      // A module found malformed part-way leaves the IT module as far as its translation got.
      const PendingItModule pending(it.get(), records.song, records.it_module);
      translate_song(records.image, records.order, records.volumes,
                     records.chip_sounds_on ? &records.chip_sounds : nullptr, records.grid, records.song);
    }
    write_it_stream(it.get(), records.song, records.it_module);
    checked_close(it.release());
  }
  if (text_file != nullptr) write_text_report(text_file, records.image, records.order, records.grid);
  console_print(messages::ok);
}

}  // namespace

int run_kestro(int count, const char* const* arguments) {
  records.volumes = builtin_volume_table;
  records.order = SongOrder{};
  records.chip_sounds_on = false;
  try {
    run_steps(count, arguments);
    return 0;
  } catch (const RunEnded& ended) {
    return ended.exit_code;
  }
}

}  // namespace kestro
