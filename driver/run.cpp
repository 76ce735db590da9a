#include "driver/run.h"

#include <cstring>

#include "base/checked_file.h"
#include "base/console_text.h"
#include "base/failure.h"
#include "base/messages.h"
#include "chip/chip_sounds.h"
#include "driver/banner.h"
#include "driver/chip_option.h"
#include "driver/same_file.h"
#include "driver/volume_option.h"
#include "it/it_writer.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"
#include "pt3/turbosound.h"
#include "report/text_report.h"
#include "report/two_chip_report.h"
#include "song/song.h"
#include "system/outputs.h"
#include "translate/translate_song.h"
#include "translate/two_chip_plan.h"
#include "translate/two_chip_song.h"

namespace kestro {
namespace {

// The run's records, statically allocated; each run starts them afresh.
struct RunRecords {
  VolumeTable volumes;
  StartDirectory start;
  SongFile file;             // the pt3-file as read
  TurboSoundLayout layout;   // one module, or a TurboSound song's two
  ModuleImage images[turbosound_chips];
  SongOrder orders[turbosound_chips];
  RowGrid grids[turbosound_chips];
  chip::TwoChipPlayer chips;  // a TurboSound song played for its plan
  TwoChipPlan plan;
  Song song;                 // the IT-shaped song the module translates to
  ItModuleBuffer it_module;  // the IT module, assembled before it is written
  bool chip_sounds_on;       // "/s"
  bool volumes_given;        // "/v"
  chip::ChipSounds chip_sounds;
  // The it-file and the text-file, written to temporary files and put in
  // place together once the whole run has succeeded.
  system::StagedOutput it_output, report_output;
};
RunRecords records;

// The table of "/v", which the chip sounds take as given; without it they
// fit their levels to the chip's.
const VolumeTable* user_volumes() { return records.volumes_given ? &records.volumes : nullptr; }

void convert_one_chip(const char* it_file, const char* text_file) {
  const ModuleImage& image = records.images[0];
  const SongOrder& order = records.orders[0];
  if (records.chip_sounds_on) build_song_sounds(image, order, user_volumes(), records.chip_sounds);
  std::FILE* it = open_it_file(it_file, records.it_output);
  translate_song(image, order, records.volumes, records.chip_sounds_on ? &records.chip_sounds : nullptr,
                 records.grids[0], records.song);
  write_it_stream(it, records.song, records.it_module);
  checked_close_output(records.it_output);
  if (text_file != nullptr) write_text_report(text_file, records.report_output, image, order, records.grids[0]);
}

// Both chips of a TurboSound song: a shared module plays both.
void convert_two_chips(const char* it_file, const char* text_file) {
  const bool shared = records.layout.form == shared_module;
  chip::TwoChipSong chips{};
  chips.layout = records.layout;
  for (int c = 0; c < turbosound_chips; ++c) {
    chips.modules[c] = &records.images[shared ? 0 : c];
    chips.orders[c] = &records.orders[shared ? 0 : c];
  }
  std::FILE* it = open_it_file(it_file, records.it_output);
  plan_two_chip_song(chips, records.chips, records.plan);
  if (records.chip_sounds_on) build_two_chip_song_sounds(chips, records.plan, user_volumes(), records.chip_sounds);
  translate_two_chip_song(chips, records.plan, records.volumes, records.chip_sounds_on ? &records.chip_sounds : nullptr,
                          records.grids, records.song);
  write_it_stream(it, records.song, records.it_module);
  checked_close_output(records.it_output);
  if (text_file != nullptr) write_two_chip_report(text_file, records.report_output, chips, records.plan, records.grids[0]);
}

bool only_argument_is(int count, const char* const* arguments, const char* option) {
  return count == 1 && std::strcmp(arguments[0], option) == 0;
}

void run_steps(int count, const char* const* arguments) {
  // Alone on the line, so that every other argument keeps its meaning.
  if (only_argument_is(count, arguments, "--version")) {
    console_print(messages::version);
    return;
  }
  print_banner();
  if (only_argument_is(count, arguments, "--help")) {
    console_print(messages::usage);
    console_print(messages::help_more);
    return;
  }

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

  records.volumes_given = volume_option_read;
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
  // `kestro *.pt3` must lose no song.
  if (holds_pt3_module(it_file)) fail_with(messages::it_is_pt3_module);
  if (text_file != nullptr && holds_pt3_module(text_file)) fail_with(messages::txt_is_pt3_module);

  console_printf(messages::converting, pt3_file);
  load_song_file(pt3_file, records.file);
  read_song_modules(records.file, records.layout, records.images[0], records.orders[0], records.images[1],
                    records.orders[1]);
  if (records.layout.form == one_chip) {
    convert_one_chip(it_file, text_file);
  } else {
    convert_two_chips(it_file, text_file);
  }
  // IT module first, then the report; a failure before this changed no file.
  system::StagedOutput* const outputs[] = {&records.it_output, &records.report_output};
  const int failed = system::commit_outputs(outputs, 2);
  if (failed >= 0) {
    console_printf(messages::cant_open, failed == 0 ? it_file : text_file, "write");
    end_run(1);
  }
  console_print(messages::ok);
}

}  // namespace

int run_kestro(int count, const char* const* arguments) {
  records.volumes = builtin_volume_table;
  records.orders[0] = SongOrder{};
  records.orders[1] = SongOrder{};
  records.chip_sounds_on = false;
  records.volumes_given = false;
  try {
    run_steps(count, arguments);
    return 0;
  } catch (const RunEnded& ended) {
    system::discard_output(records.it_output);
    system::discard_output(records.report_output);
    return ended.exit_code;
  }
}

}  // namespace kestro
