#include "tests/readers/reader_views.h"

#include <libmodplug/modplug.h>
#include <libopenmpt/libopenmpt.h>
#include <mikmod.h>
#include <xmp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kestro::testing {
namespace {

// ---- libopenmpt -----------------------------------------------------------

// libopenmpt counts notes from 1 (IT note 0, C-0, reads 1) and keeps IT's
// own values for note cut (254), note off (255) and fade (253).
constexpr int openmpt_first_note = 1;
constexpr int openmpt_last_note = 120;
// Volume-column commands have numbers of their own; 1 is "set volume".
constexpr int openmpt_volume_none = 0;
constexpr int openmpt_set_volume = 1;

struct OpenmptModule {
  openmpt_module* module = nullptr;
  std::vector<std::string> log;
  std::string error;
  ~OpenmptModule() { if (module) openmpt_module_destroy(module); }
};

void collect_log(const char* message, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(message ? message : "");
}

std::unique_ptr<OpenmptModule> open_openmpt(const Bytes& it) {
  auto m = std::make_unique<OpenmptModule>();
  int error = 0;
  const char* error_message = nullptr;
  m->module = openmpt_module_create_from_memory2(it.data(), it.size(), collect_log, &m->log,
                                                 openmpt_error_func_log, nullptr, &error, &error_message, nullptr);
  if (!m->module) m->error = "error " + std::to_string(error) + ": " + (error_message ? error_message : "");
  if (error_message) openmpt_free_string(error_message);
  return m;
}

std::string take(const char* text) {
  std::string s = text ? text : "";
  if (text) openmpt_free_string(text);
  return s;
}

std::string metadata(openmpt_module* m, const char* key) { return take(openmpt_module_get_metadata(m, key)); }

std::string format_command(openmpt_module* m, int p, int r, int c, int command) {
  return take(openmpt_module_format_pattern_row_channel_command(m, p, r, c, command));
}

// The effect's letter as libopenmpt shows it for an IT module; "" = none
// (it shows "." or " " there).
std::string effect_letter(openmpt_module* m, int p, int r, int c) {
  std::string letter = format_command(m, p, r, c, OPENMPT_MODULE_COMMAND_EFFECT);
  return letter == "." || letter == " " ? "" : letter;
}

int command(openmpt_module* m, int p, int r, int c, int which) {
  return openmpt_module_get_pattern_row_channel_command(m, p, r, c, which);
}

ItCell openmpt_cell(openmpt_module* m, int p, int r, int c) {
  ItCell cell;
  const int note = command(m, p, r, c, OPENMPT_MODULE_COMMAND_NOTE);
  if (note >= openmpt_first_note && note <= openmpt_last_note) cell.note = note - openmpt_first_note;
  else if (note != 0) cell.note = note;  // 253..255 are IT's own values
  cell.instrument = command(m, p, r, c, OPENMPT_MODULE_COMMAND_INSTRUMENT);
  const int volume_effect = command(m, p, r, c, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT);
  if (volume_effect == openmpt_set_volume) cell.volume = command(m, p, r, c, OPENMPT_MODULE_COMMAND_VOLUME);
  else if (volume_effect != openmpt_volume_none) cell.volume = 1000 + volume_effect;  // never written
  const std::string letter = effect_letter(m, p, r, c);
  if (!letter.empty()) {
    cell.command = letter[0];
    cell.value = command(m, p, r, c, OPENMPT_MODULE_COMMAND_PARAMETER);
  }
  return cell;
}

// ---- libxmp ---------------------------------------------------------------

// libxmp counts notes from 1 as well, but gives note cut its own number.
constexpr int xmp_first_note = 1;
constexpr int xmp_last_note = 120;

// libxmp turns IT effect letters into its own effect numbers.
struct XmpEffect {
  int number;
  char letter;
};
constexpr XmpEffect xmp_effects[] = {
    {0xA3, 'A'},  // set speed (S3M/IT style)
    {0x0B, 'B'},  // jump to order
    {0x8E, 'C'},  // break to row, IT style (value not BCD)
    {0x02, 'E'},  // pitch slide down
    {0x01, 'F'},  // pitch slide up
    {0x03, 'G'},  // portamento to note
    {0x1D, 'I'},  // tremor
    {0x0E, 'S'},  // extended: IT's SCx note cut is 0xCx here as there
};

struct XmpModule {
  xmp_context context = xmp_create_context();
  int result = -1;
  xmp_module_info info{};
  ~XmpModule() {
    if (result == 0) xmp_release_module(context);
    xmp_free_context(context);
  }
};

std::unique_ptr<XmpModule> open_xmp(const Bytes& it) {
  auto m = std::make_unique<XmpModule>();
  m->result = xmp_load_module_from_memory(m->context, it.data(), static_cast<long>(it.size()));
  if (m->result == 0) xmp_get_module_info(m->context, &m->info);
  return m;
}

// The event of pattern p, row r, channel c, every index checked against
// the counts libxmp gives: a file it reads otherwise than expected fails the
// case instead of crashing the tests.
const xmp_event& xmp_event_at(const xmp_module& mod, int p, int r, int c) {
  auto fail = [&](const std::string& what) -> const xmp_event& {
    throw std::runtime_error("libxmp: " + what + " out of range at pattern " + std::to_string(p) + " row " +
                             std::to_string(r) + " channel " + std::to_string(c));
  };
  if (p < 0 || p >= mod.pat || mod.xxp == nullptr || mod.xxp[p] == nullptr) return fail("pattern");
  const xmp_pattern& pattern = *mod.xxp[p];
  if (c < 0 || c >= mod.chn) return fail("channel");
  if (r < 0 || r >= pattern.rows) return fail("row");
  const int track = pattern.index[c];
  if (track < 0 || track >= mod.trk || mod.xxt == nullptr || mod.xxt[track] == nullptr) return fail("track");
  if (r >= mod.xxt[track]->rows) return fail("track row");
  return mod.xxt[track]->event[r];
}

ItCell xmp_cell(const xmp_event& e) {
  ItCell cell;
  if (e.note >= xmp_first_note && e.note <= xmp_last_note) cell.note = e.note - xmp_first_note;
  else if (e.note == XMP_KEY_CUT) cell.note = it_note_cut;
  else if (e.note != 0) cell.note = 1000 + e.note;  // key off or fade: never written
  cell.instrument = e.ins;
  // libxmp stores the volume column plus one, so that 0 can mean "none".
  if (e.vol != 0) cell.volume = e.vol - 1;
  if (e.f2t != 0) cell.volume = 2000 + e.f2t;  // a volume-column effect: never written
  if (e.fxt != 0 || e.fxp != 0) {
    cell.command = '?';
    for (const XmpEffect& x : xmp_effects)
      if (x.number == e.fxt) cell.command = x.letter;
    cell.value = cell.command == '?' ? e.fxt << 8 | e.fxp : e.fxp;
  }
  return cell;
}

}  // namespace

ReaderView read_with_openmpt(const Bytes& it) {
  ReaderView view;
  view.reader = "libopenmpt";
  auto m = open_openmpt(it);
  if (!m->module) {
    view.log = m->log;
    view.load_error = m->error;
    return view;
  }
  openmpt_module* mod = m->module;
  view.loaded = true;
  view.title = metadata(mod, "title");
  view.message = metadata(mod, "message");
  const std::string warnings = metadata(mod, "warnings");
  view.initial_speed = openmpt_module_get_current_speed(mod);
  for (int o = 0; o < openmpt_module_get_num_orders(mod); ++o) view.orders.push_back(openmpt_module_get_order_pattern(mod, o));
  view.channels = openmpt_module_get_num_channels(mod);
  for (int p = 0; p < openmpt_module_get_num_patterns(mod); ++p) {
    const int rows = openmpt_module_get_pattern_num_rows(mod, p);
    view.pattern_rows.push_back(rows);
    std::vector<ItRow> cells(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < std::min(view.channels, it_channels_used); ++c)
        cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = openmpt_cell(mod, p, r, c);
    view.cells.push_back(std::move(cells));
  }
  view.duration_seconds = openmpt_module_get_duration_seconds(mod);
  // Messages logged after loading (while reading patterns or timing the song) count too.
  view.log = m->log;
  if (!warnings.empty()) view.log.push_back("warnings: " + warnings);
  return view;
}

ReaderView read_with_xmp(const Bytes& it) {
  ReaderView view;
  view.reader = "libxmp";
  auto m = open_xmp(it);
  if (m->result != 0) {
    view.load_error = "xmp_load_module_from_memory returned " + std::to_string(m->result);
    return view;
  }
  const xmp_module& mod = *m->info.mod;
  view.loaded = true;
  view.title = mod.name;
  view.message = m->info.comment ? m->info.comment : "";
  view.initial_speed = mod.spd;
  for (int o = 0; o < mod.len; ++o) view.orders.push_back(mod.xxo[o]);
  view.channels = mod.chn;
  try {
    for (int p = 0; p < mod.pat; ++p) {
      if (mod.xxp == nullptr || mod.xxp[p] == nullptr) throw std::runtime_error("libxmp: pattern " + std::to_string(p) + " missing");
      const int rows = mod.xxp[p]->rows;
      view.pattern_rows.push_back(rows);
      std::vector<ItRow> cells(static_cast<std::size_t>(rows));
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < std::min(view.channels, it_channels_used); ++c)
          cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = xmp_cell(xmp_event_at(mod, p, r, c));
      view.cells.push_back(std::move(cells));
    }
  } catch (const std::runtime_error& error) {
    // The cells stop where the reader's arrays do; the case fails on them.
    view.log.emplace_back(error.what());
    view.load_error = error.what();
  }
  view.duration_seconds = m->info.num_sequences > 0 ? m->info.seq_data[0].duration / 1000.0 : 0;
  return view;
}

namespace {

// One library set-up for the test binary: every loader, the silent driver.
bool mikmod_ready() {
  static const bool ready = [] {
    MikMod_RegisterAllLoaders();
    MikMod_RegisterDriver(&drv_nos);
    md_mode = DMODE_SOFT_MUSIC | DMODE_16BITS;
    md_mixfreq = 44100;
    return MikMod_Init("") == 0;
  }();
  return ready;
}

}  // namespace

bool mikmod_loads(const Bytes& it) {
  if (!mikmod_ready()) return false;
  std::vector<char> bytes(it.begin(), it.end());
  MODULE* module = Player_LoadMem(bytes.data(), static_cast<int>(bytes.size()), 64, 0);
  if (module != nullptr) Player_Free(module);
  return module != nullptr;
}

MikmodView read_with_mikmod(const Bytes& it) {
  const bool ready = mikmod_ready();
  MikmodView view;
  if (!ready) {
    view.load_error = std::string("MikMod_Init: ") + MikMod_strerror(MikMod_errno);
    return view;
  }
  std::vector<char> bytes(it.begin(), it.end());
  MODULE* module = Player_LoadMem(bytes.data(), static_cast<int>(bytes.size()), 64, 0);
  if (module == nullptr) {
    view.load_error = MikMod_strerror(MikMod_errno);
    return view;
  }
  view.loaded = true;
  view.instruments = module->numins;
  view.samples = module->numsmp;
  view.patterns = module->numpat;
  view.positions = module->numpos;
  // Once through: the jump back to the loop position ends it.
  module->loop = 0;
  module->wrap = 0;
  Player_Start(module);
  constexpr long most_updates = 100000;
  for (long updates = 0; Player_Active() && updates < most_updates; ++updates) MikMod_Update();
  view.duration_seconds = module->sngtime / 1024.0;
  Player_Stop();
  Player_Free(module);
  return view;
}

ModplugView read_with_modplug(const Bytes& it) {
  ModplugView view;
  ModPlugFile* file = ModPlug_Load(it.data(), static_cast<int>(it.size()));
  if (file == nullptr) return view;
  view.loaded = true;
  view.instruments = static_cast<int>(ModPlug_NumInstruments(file));
  view.samples = static_cast<int>(ModPlug_NumSamples(file));
  view.duration_seconds = ModPlug_GetLength(file) / 1000.0;
  ModPlug_Unload(file);
  return view;
}

OpenmptRawCell openmpt_raw_cell(const Bytes& it, int pattern, int row, int channel) {
  auto m = open_openmpt(it);
  if (!m->module) throw std::runtime_error("libopenmpt: " + m->error);
  openmpt_module* mod = m->module;
  return {command(mod, pattern, row, channel, OPENMPT_MODULE_COMMAND_NOTE),
          command(mod, pattern, row, channel, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT),
          command(mod, pattern, row, channel, OPENMPT_MODULE_COMMAND_VOLUME),
          effect_letter(mod, pattern, row, channel),
          command(mod, pattern, row, channel, OPENMPT_MODULE_COMMAND_PARAMETER)};
}

XmpRawCell xmp_raw_cell(const Bytes& it, int pattern, int row, int channel) {
  auto m = open_xmp(it);
  if (m->result != 0) throw std::runtime_error("libxmp: load returned " + std::to_string(m->result));
  const xmp_event& e = xmp_event_at(*m->info.mod, pattern, row, channel);
  return {e.note, e.ins, e.vol, e.fxt, e.fxp, e.f2t};
}

}  // namespace kestro::testing
