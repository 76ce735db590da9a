// kestro-chip-measure: how close the IT modules of `kestro /s` come to what a
// real PT3 player makes the AY chip do. For every module with an ay-frames
// recording it runs the real converter, renders IT channels 1 to 3 alone
// through libopenmpt and compares each 50 Hz tick with the AY registers of the
// same frame (with --chip 2, a TurboSound song's channels 4 to 6 against its
// second chip's recording) (measure/figures.h says what is counted, measure/ay_facts.h when
// the AY is heard). Prints a line per module, then the pooled figures and the
// median module's.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure/ay_facts.h"
#include "measure/ay_frames.h"
#include "measure/ay_model.h"
#include "measure/chip_render.h"
#include "measure/conversion.h"
#include "measure/figures.h"
#include "measure/it_envelopes.h"
#include "measure/listening.h"

namespace fs = std::filesystem;
using namespace kestro::measure;

namespace {

constexpr int ay_channels = 3;
// Also sets how many ticks past the recording's last frame are measured, so that offset +2 still
// has IT ticks to meet the last frames.
constexpr int alignment_reach = 2;  // --alignment tries offsets -2..2

// The KESTRO_DEFAULT_ macros are joined to the text by literal concatenation, so the build must
// define them as string literals.
const char usage[] =
    "Usage: kestro-chip-measure [options] [module.pt3 | folder]...\n"
    "Compares `kestro /s` renderings with the ay-frames recordings of a real PT3 player.\n"
    "Without modules, measures " KESTRO_DEFAULT_CORPUS ".\n"
    "  --kestro PATH   the converter to run (default: " KESTRO_DEFAULT_BINARY ")\n"
    "  --plain         convert without /s\n"
    "  --ay-model      measure the AY's own output, modelled from the registers, instead of an IT module\n"
    "  --frames DIR    the recordings (default: the ay-frames folder beside the modules' folder)\n"
    "  --chip N        the chip of a TurboSound song: 1 (default) IT channels 1 to 3, 2 channels 4 to 6, against\n"
    "                  its recording in the ay-frames-ts folder beside the recordings' (chip 1 of a one-module\n"
    "                  TurboSound song is its .chip1 recording there)\n"
    "  --jobs N        modules measured at once (default: the processors, at most 8)\n"
    "  --offset N      compare AY frame n with IT tick n + N (default 0)\n"
    "  --alignment     also print the pooled tone figures for offsets -2 to 2\n"
    "  --detail C      print every frame of channel C (1 to 3) of each module\n"
    "  --listen-detail C  print every tick of channel C (1 to 3) as the listening compares it: what the chip\n"
    "                  does, the levels (the IT's moved by the module's gain), the cosine, the spectra's share\n"
    "                  of amplitude above 2 kHz, and whether it is a hit\n"
    "  --keep DIR      keep the converted IT modules in DIR\n"
    "  --no-listen     leave out the rendering comparison (spectra of the chip and the IT, tick by tick)\n";

// Channel and chip numbers are typed from one but stored from zero; parse_options does the
// conversion, and the rest of the program uses the stored form.
struct Options {
  std::string kestro = KESTRO_DEFAULT_BINARY;
  bool plain = false;
  bool ay_model = false;
  std::string frames_dir;
  int chip = 0;  // 0-based
  // 0 stands for "not given" and is replaced at the end of parse_options.
  int jobs = 0;
  int offset = 0;
  bool alignment = false;
  int detail_channel = -1;  // 0-based, -1: none
  int listen_detail_channel = -1;
  std::string keep_dir;
  bool listen = true;
  std::vector<std::string> paths;
};

// Accepts only a text that is a number to its last character: "12x" fails because strtol stops at
// the x, and an empty text fails on its own test. The limit of one million either way keeps the
// cast to int in range and also turns away strtol's overflow results. `value` is written only on
// success.
bool parse_int(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < -1000000 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

// An option whose value is missing or out of range fails its own branch and falls down the chain
// to the test for a leading '-', which returns false. So `--chip 3` or `--jobs 0` ends in the
// usage text. `o` may be half filled by then and must not be used after a false result.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--kestro" && has_value) o.kestro = argv[++i];
    else if (a == "--plain") o.plain = true;
    else if (a == "--ay-model") o.ay_model = true;
    else if (a == "--frames" && has_value) o.frames_dir = argv[++i];
    else if (a == "--chip" && has_value && parse_int(argv[i + 1], o.chip) && (o.chip == 1 || o.chip == 2)) {
      // 1 or 2 becomes 0 or 1, which measure_module multiplies by 3 to get the first IT channel.
      --o.chip;
      ++i;
    }
    else if (a == "--jobs" && has_value && parse_int(argv[i + 1], o.jobs) && o.jobs > 0) ++i;
    else if (a == "--offset" && has_value && parse_int(argv[i + 1], o.offset)) ++i;
    else if (a == "--alignment") o.alignment = true;
    else if (a == "--detail" && has_value && parse_int(argv[i + 1], o.detail_channel) && o.detail_channel >= 1 &&
             o.detail_channel <= ay_channels) {
      --o.detail_channel;
      ++i;
    } else if (a == "--listen-detail" && has_value && parse_int(argv[i + 1], o.listen_detail_channel) &&
               o.listen_detail_channel >= 1 && o.listen_detail_channel <= ay_channels) {
      --o.listen_detail_channel;
      ++i;
    } else if (a == "--keep" && has_value) o.keep_dir = argv[++i];
    else if (a == "--no-listen") o.listen = false;
    else if (!a.empty() && a[0] == '-') return false;
    else o.paths.push_back(a);
  }
  if (o.paths.empty()) o.paths.push_back(KESTRO_DEFAULT_CORPUS);
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one worker.
  if (o.jobs == 0) o.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  return true;
}

// One module's input paths and everything measured from it. A worker thread fills one Job and no
// other, and main reads them after the join, so the fields need no lock.
struct Job {
  fs::path module;
  fs::path frames;
  // With --alignment there are six entries: [0] the asked offset, then [1] to [5] for offsets -2
  // to 2.
  std::vector<ModuleFigures> figures;  // one per offset tried; [0] the asked offset
  // The detail texts are collected here instead of printed at once, so that modules measured in
  // parallel don't mix their lines.
  std::string detail;
  std::string listen_detail;
  // The rendering comparison: the IT, the IT without envelopes (the floor),
  // the chip from another start state (the ceiling).
  std::array<ListenFigures, 3> listen;
};

// The modules to measure: files as given, folders' .pt3 files in name order;
// those without a recording are reported and left out.
std::vector<Job> find_jobs(const Options& o) {
  std::vector<Job> jobs;
  for (const std::string& p : o.paths) {
    std::vector<fs::path> modules;
    // The error_code overloads report a path that can't be examined as neither folder nor file,
    // which leads to the message below instead of an exception.
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& entry : fs::directory_iterator(p, ec))
        if (entry.path().extension() == ".pt3") modules.push_back(entry.path());
      // Directory iteration has no defined order; sorting makes the report come out the same each
      // run.
      std::sort(modules.begin(), modules.end());
    } else if (fs::is_regular_file(p, ec)) {
      modules.push_back(p);
    } else {
      std::fprintf(stderr, "kestro-chip-measure: %s: no such module or folder\n", p.c_str());
      continue;
    }
    int without_recording = 0;
    for (const fs::path& m : modules) {
      // The path is made absolute first, because a bare "a.pt3" has no parent folder to climb
      // from. For /songs/pt3/a.pt3 the recordings are looked up in /songs/ay-frames.
      const fs::path dir = o.frames_dir.empty() ? fs::absolute(m).parent_path().parent_path() / "ay-frames"
                                                : fs::path(o.frames_dir);
      // A TurboSound song's chips: chip 2's recording, or chip 1's where the
      // ay-frames one follows a player that plays the first position wrong.
      const fs::path ts_dir = dir.parent_path() / "ay-frames-ts";
      const fs::path chip1 = ts_dir / (m.stem().string() + ".chip1.txt.gz");
      // Three cases for a.pt3: chip 2 takes a.chip2.txt.gz from the TurboSound folder; chip 1
      // takes a.chip1.txt.gz there if it exists, and otherwise a.txt.gz from the ordinary folder.
      // A missing chip 2 recording has no fallback, so the module is then counted as without a
      // recording.
      const fs::path frames = o.chip == 1                ? ts_dir / (m.stem().string() + ".chip2.txt.gz")
                              : fs::exists(chip1, ec) ? chip1
                                                        : dir / (m.stem().string() + ".txt.gz");
      if (!fs::exists(frames, ec)) {
        ++without_recording;
        continue;
      }
      jobs.push_back({m, frames, {}, {}, {}, {}});
    }
    if (without_recording)
      std::printf("%s: %d module%s without an ay-frames recording, not measured\n", p.c_str(), without_recording,
                  without_recording == 1 ? "" : "s");
  }
  return jobs;
}

// The stream-buffer iterators copy raw bytes without skipping white space. A file that can't be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes one line per AY frame, heard or not, beside the IT tick at the given offset, with a
// verdict where the two disagree.
void append_detail(std::string& out, int channel, const std::vector<ChannelFacts>& ay,
                   const std::vector<TickSound>& it, int offset) {
  char line[256];
  std::snprintf(line, sizeof line,
                "frame ch | AY: period       Hz  T N E shape    EP  env Hz vol heard pitch Hz | IT: pitch Hz     dB"
                " |  cents\n");
  out += line;
  for (std::size_t n = 0; n < ay.size(); ++n) {
    const ChannelFacts& f = ay[n];
    const long tick = static_cast<long>(n) + offset;
    // Ticks before the start or past the end of the rendering read as silence without a pitch, so
    // a negative offset needs no special case.
    const TickSound s = tick >= 0 && tick < static_cast<long>(it.size()) ? it[static_cast<std::size_t>(tick)]
                                                                        : TickSound{0, silence_db};
    const double off = cents_between(s.pitch_hz, f.pitch_hz);
    char cents[16] = "";
    if (std::isfinite(off)) std::snprintf(cents, sizeof cents, "%+6.0f", off);
    // Loudness is judged before pitch, so a frame that is silent on one side only is never called
    // "pitch off". The pitch test is written as a negated <= so that a NaN or infinite distance,
    // as when the IT has no pitch, also counts as off.
    const char* verdict = f.heard && s.level_db < it_silent_db    ? "silent in IT"
                          : !f.heard && s.level_db >= it_silent_db ? "sounding in IT"
                          : f.pitch_hz > 0 && !(std::abs(off) <= 50) ? "pitch off"
                                                                      : "";
    std::snprintf(line, sizeof line,
                  "%5zu %2d |     %6d %8.1f  %c %c %c %5d %5d %7.1f %3d %5s %8.1f |     %8.1f %6.1f | %6s %s\n", n,
                  channel + 1, f.tone_period, f.tone_hz, f.tone_on ? 'T' : '-', f.noise_on ? 'N' : '-',
                  f.envelope ? 'E' : '-', f.envelope_shape, f.envelope_period, f.envelope_hz, f.volume,
                  f.heard ? "yes" : "no", f.pitch_hz, s.pitch_hz, s.level_db, cents, verdict);
    std::string text = line;
    // An empty cents or verdict column leaves padding at the end of the line; it is cut together
    // with the newline, which is then put back.
    text.erase(text.find_last_not_of(" \n") + 1);
    out += text + "\n";
  }
}

// The share of a spectrum's band amplitudes above 2 kHz: where a noise's
// energy lies.
double high_share(const TickSpectrum& s) {
  // Uses amplitudes, the square roots of the powers, which lets weak bands weigh more: powers of 9
  // below and 1 above 2 kHz give 1 / (3 + 1) = 0.25, where the powers themselves would give 0.1. A
  // spectrum without power returns 0 instead of dividing by zero.
  double all = 0, high = 0;
  for (int b = 0; b < spectrum_bands; ++b) {
    const double a = std::sqrt(static_cast<double>(s.power[static_cast<std::size_t>(b)]));
    all += a;
    if (band_edge_hz(b) >= 2000) high += a;
  }
  return all > 0 ? high / all : 0;
}

// Repeats the hit test of listen_figures tick by tick, so a change to the rule there has to be
// made here too. It needs the module's final gain and can therefore run only after all channels
// have been compared.
void append_listen_detail(std::string& out, int channel, const AyRecording& recording,
                          const std::vector<ChannelFacts>& facts, const std::vector<ChipTick>& chip,
                          const std::vector<float>& it, double gain_db) {
  // Indexed by the ChipDoing value, so the order must follow the enum.
  static constexpr const char* doings[chip_doings] = {"tone", "tone+noise", "noise", "tone+env", "env", "noise+env"};
  char line[256];
  std::snprintf(line, sizeof line, "frame ch | chip does   R6 vol |  chip dB  IT-gain dB | cosine | >2kHz chip IT |\n");
  out += line;
  const std::vector<float> silence(tick_samples, 0.0f);
  for (std::size_t n = 0; n < chip.size(); ++n) {
    // Skipped ticks leave gaps in the printed frame numbers, which still match those of --detail.
    if (!chip[n].heard) continue;
    const std::size_t from = n * tick_samples;
    const float* x = from + tick_samples <= it.size() ? it.data() + from : silence.data();
    double sum = 0;
    for (int i = 0; i < tick_samples; ++i) sum += static_cast<double>(x[i]) * x[i];
    const double rms = std::sqrt(sum / tick_samples);
    // The same level as the comparison uses, held at silence_db so that an all-zero tick has a
    // finite value to print.
    const double it_db = rms > 0 ? std::max(20 * std::log10(rms), static_cast<double>(silence_db)) : silence_db;
    const bool sounds = it_db >= it_silent_db;
    const TickSpectrum spectrum = tick_bands(x);
    const double cosine = sounds ? spectra_cosine(chip[n].spectrum, spectrum) : 0;
    const bool level = std::abs(it_db - gain_db - chip[n].db) <= listen_level_db;
    const bool hit = sounds && cosine >= listen_cosine && level;
    // The noise period is the low five bits of its register, hence the mask with 31. The last
    // three strings form one verdict: "hit", "IT silent", or the tests that failed, as "spectrum",
    // "level" or "spectrum, level".
    std::snprintf(line, sizeof line, "%5zu %2d | %-10s %3d %3d | %8.1f %11.1f | %6.3f |       %4.2f %4.2f | %s%s%s\n", n,
                  channel + 1, doings[static_cast<int>(chip[n].doing)], recording.frames[n].r[kestro::chip::r_noise_period] & 31,
                  facts[n].volume, chip[n].db, it_db - gain_db, cosine, high_share(chip[n].spectrum),
                  high_share(spectrum), hit ? "hit" : !sounds ? "IT silent" : "",
                  !hit && sounds && cosine < listen_cosine ? "spectrum" : "",
                  !hit && sounds && !level ? (cosine < listen_cosine ? ", level" : "level") : "");
    out += line;
  }
}

// Takes one module from its files to its figures: read the recording, convert the module, render
// and compare three channels, then total the listening. It runs on a worker thread and writes only
// to `job`. Failures are recorded in the figures and end the module early, while other modules
// carry on.
void measure_module(const Options& o, Job& job) {
  // The asked offset plus the five alignment offsets: 2 * 2 + 2 = 6.
  const int offsets = o.alignment ? 2 * alignment_reach + 2 : 1;
  // Sized before anything can fail, because `fail` writes into these entries and main reads
  // figures[0] of every job.
  job.figures.assign(static_cast<std::size_t>(offsets), ModuleFigures{});
  for (ModuleFigures& f : job.figures) f.name = job.module.stem().string();
  // Marks every offset's entry, so the alignment summaries see the failure as well. It returns
  // void, which lets `return fail(...)` report and leave in one statement.
  const auto fail = [&](const std::string& why) {
    for (ModuleFigures& f : job.figures) f.failure = why;
  };

  AyRecording recording;
  std::string error;
  if (!read_ay_frames(job.frames.string(), recording, error)) return fail(error);

  std::vector<std::uint8_t> it;
  if (!o.ay_model) {
    // The scratch folder is needed only within this block; later steps work from the bytes in
    // `it`.
    TemporaryDirectory scratch;
    const fs::path it_path = fs::path(scratch.path()) / (job.module.stem().string() + ".it");
    std::vector<std::string> arguments;
    if (!o.plain) arguments.push_back("/s");
    // An absolute path means the same file whatever directory the converter runs in.
    arguments.push_back(fs::absolute(job.module).string());
    arguments.push_back(it_path.string());
    const int exit_code = run_converter(o.kestro, arguments);
    if (exit_code != 0)
      return fail("kestro" + std::string(o.plain ? "" : " /s") + " exit code " + std::to_string(exit_code));
    it = read_bytes(it_path);
    if (!o.keep_dir.empty()) {
      std::error_code ec;
      fs::create_directories(o.keep_dir, ec);
      // File errors go to `ec` and don't stop the measurement, which already has the module in
      // memory.
      fs::copy_file(it_path, fs::path(o.keep_dir) / it_path.filename(), fs::copy_options::overwrite_existing, ec);
    }
  }

  std::vector<std::uint8_t> it_floor;
  const bool listen = o.listen && !o.ay_model;
  if (listen) {
    // A copy, because the unchanged module is still rendered for the main comparison.
    it_floor = it;
    if (!switch_envelopes_off(it_floor)) return fail("the IT module's instruments lie past its end");
  }

  const int frames = static_cast<int>(recording.frames.size());
  const int first_channel = o.chip * ay_channels;  // of the IT
  // The extra ticks serve the positive alignment offsets: 3000 frames give 3002 measured ticks.
  const int measured_ticks = frames + alignment_reach;
  // The IT, its floor, and the ceiling's two starts.
  std::array<std::vector<TickComparison>, 4> compared;
  // Copies that outlive the channel loop, since the detail text needs a gain that is known only
  // after the third channel.
  std::vector<ChipTick> detail_chip;  // --listen-detail's channel
  std::vector<float> detail_it;
  std::vector<ChannelFacts> detail_facts;
  for (int c = 0; c < ay_channels; ++c) {
    const std::vector<ChannelFacts> facts = channel_facts(recording, c);
    std::vector<TickSound> ticks;
    // Rendered in every mode: it is the listening's reference, the source of the chip-pitched
    // frames, and with --ay-model the thing measured.
    const std::vector<float> chip_signal = render_ay_channel(recording, c, render_rate, tick_samples);
    const std::vector<TickSound> chip_sounds = analyse_ticks(chip_signal, render_rate, tick_samples, frames);
    if (o.ay_model) {
      ticks = chip_sounds;
    } else {
      try {
        // Rendered longer than the measured ticks by render_context_ticks, and ticks_of_rendering
        // is then told how many ticks to return.
        std::vector<float> signal =
            render_channel(it, first_channel + c, static_cast<long>(measured_ticks + render_context_ticks) * tick_samples);
        if (listen) {
          const std::vector<ChipTick> chip = chip_ticks(facts, chip_signal);
          compare_channel(chip, signal, compared[0]);
          if (c == o.listen_detail_channel) {
            detail_chip = chip;
            detail_it = signal;
            detail_facts = facts;
          }
          // The floor is used for listening alone, which reads no tick past the chip's last, so
          // `frames` ticks are enough.
          compare_channel(chip, render_channel(it_floor, first_channel + c, static_cast<long>(frames) * tick_samples),
                          compared[1]);
          compare_channel(chip, render_chip_channel_other_start(recording, c, false), compared[2]);
          compare_channel(chip, render_chip_channel_other_start(recording, c, true), compared[3]);
        }
        // The move gives up the signal, so the comparisons and the detail copy above must come
        // first.
        ticks = ticks_of_rendering(std::move(signal), measured_ticks);
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the whole program; here it
        // becomes this module's failure.
        return fail(e.what());
      }
    }
    // figures[0] gathers all three channels over the loop. Only this call passes the chip's own
    // ticks.
    add_channel(facts, ticks, o.offset, job.figures[0], chip_sounds);
    // k = 1 gives offset -2 and k = 5 gives +2. The same rendering serves every offset.
    for (int k = 1; k < offsets; ++k)
      add_channel(facts, ticks, k - 1 - alignment_reach, job.figures[static_cast<std::size_t>(k)]);
    if (c == o.detail_channel) append_detail(job.detail, c, facts, ticks, o.offset);
  }
  if (listen) {
    // Each vector holds the ticks of all three channels, so one gain is found per rendering, not
    // per channel.
    job.listen[0] = listen_figures(compared[0]);
    job.listen[1] = listen_figures(compared[1]);
    job.listen[2] = listen_figures(compared[2]);
    // The two starts get a gain each and are then added. Both cover the same heard ticks, so the
    // pooled share is their mean: 80 of 100 and 60 of 100 give 140 of 200, or 70 %.
    add_listen(job.listen[2], listen_figures(compared[3]));
    if (o.listen_detail_channel >= 0)
      append_listen_detail(job.listen_detail, o.listen_detail_channel, recording, detail_facts, detail_chip, detail_it,
                           job.listen[0].gain_db);
  }
}

// NaN, which a tally without frames gives, prints as a dash padded to the same six columns, so the
// table stays aligned.
std::string percent(double p, int decimals = 1) {
  char text[16];
  if (std::isnan(p)) return "     -";
  std::snprintf(text, sizeof text, "%6.*f", decimals, p);
  return text;
}

// `format` must take exactly one double and fit 32 characters, or the text is cut short.
std::string number(double v, const char* format) {
  char text[32];
  if (std::isnan(v)) return "     -";
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// `listen` is null when no listening was done, and the last column is then left out along with its
// heading in main.
void print_module(const ModuleFigures& m, const ListenFigures* listen) {
  if (!m.failure.empty()) {
    std::printf("%-14s not measured: %s\n", m.name.c_str(), m.failure.c_str());
    return;
  }
  // Without enough frames at differing volumes a regression has no meaning, so both level columns
  // show a dash.
  const bool fit = m.level.usable();
  // channel_frames counts each of the three channels, so dividing by 3 gives the module's length
  // in frames.
  std::printf("%-14s %7ld %s %s %s %s %s %s %s %s", m.name.c_str(), m.channel_frames / ay_channels,
              percent(m.tone25.percent()).c_str(), percent(m.tone50.percent()).c_str(),
              percent(m.plain50.percent()).c_str(), percent(m.envelope50.percent()).c_str(),
              percent(m.silent_in_it.percent()).c_str(), percent(m.sounding_in_it.percent()).c_str(),
              fit ? number(m.level.correlation(), "%6.3f").c_str() : "     -",
              fit ? number(m.level.slope(), "%6.2f").c_str() : "     -");
  if (listen) std::printf(" %s", number(listen->pooled.percent() / 100, "%6.2f").c_str());
  std::printf("\n");
}

// The share of the chip's ticks that sound like it, as a fraction.
std::string share(const Tally& t) { return number(t.percent() / 100, "%6.2f"); }

// Adds up hits and frames over the modules, so a long module weighs more than a short one. Modules
// that failed are skipped.
void print_listening(const std::vector<Job>& jobs) {
  std::array<ListenFigures, 3> pooled;
  for (const Job& job : jobs)
    if (job.figures[0].failure.empty())
      for (std::size_t k = 0; k < pooled.size(); ++k) add_listen(pooled[k], job.listen[k]);
  std::printf("\nListening: the share of the chip's ticks that sound like it (spectra cosine >= %.1f, level within"
              " %.0f dB after one gain a module)\n",
              listen_cosine, listen_level_db);
  std::printf("  %-32s %7s %7s %7s %9s\n", "the chip plays", "IT", "floor", "ceiling", "ticks");
  // `tally_of` picks one tally out of a ListenFigures and is applied to the IT, floor and ceiling
  // in turn. The tick count comes from the IT, since the ceiling counts each tick twice, once per
  // start.
  const auto row = [&](const char* name, auto tally_of) {
    std::printf("  %-32s %7s %7s %7s %9ld\n", name, share(tally_of(pooled[0])).c_str(),
                share(tally_of(pooled[1])).c_str(), share(tally_of(pooled[2])).c_str(), tally_of(pooled[0]).frames);
  };
  row("all (pooled)", [](const ListenFigures& f) { return f.pooled; });
  // In the order of ChipDoing, as the loop below uses the index for both the name and the tally.
  const char* names[chip_doings] = {"a plain tone",       "tone with noise",    "noise alone",
                                    "tone under the envelope", "the envelope alone", "noise under the envelope"};
  for (int k = 0; k < chip_doings; ++k)
    row(names[k], [k](const ListenFigures& f) { return f.by_doing[static_cast<std::size_t>(k)]; });
  std::printf("  %-32s %s %% %s %% %s %%\n", "the IT silent, the chip heard",
              percent(pooled[0].it_silent.percent(), 2).c_str(), percent(pooled[1].it_silent.percent(), 2).c_str(),
              percent(pooled[2].it_silent.percent(), 2).c_str());
  std::printf("  floor: the IT with its envelopes off; ceiling: the chip against itself from another start state\n");
}

// Prints pooled shares beside those of the median module: the first follow the long modules, the
// second give every module the same weight.
void print_summary(const Summary& s) {
  const ModuleFigures& p = s.pooled;
  std::printf("\nOver %d modules, %ld frames of 3 channels:\n", s.modules, p.channel_frames / ay_channels);
  std::printf("  tone pitch within 25 cents     %s %% pooled, %s %% median module   of %ld tone frames\n",
              percent(p.tone25.percent()).c_str(), percent(s.median_tone25).c_str(), p.tone25.frames);
  std::printf("  tone pitch within 50 cents     %s %% pooled, %s %% median module\n", percent(p.tone50.percent()).c_str(),
              percent(s.median_tone50).c_str());
  std::printf("  plain tones within 50 cents    %s %% pooled, %s %% median module   of %ld plain tone frames\n",
              percent(p.plain50.percent()).c_str(), percent(s.median_plain50).c_str(), p.plain50.frames);
  std::printf("    with noise, within 25 cents  %s %% pooled   of %ld frames\n",
              percent(p.tone_with_noise25.percent()).c_str(), p.tone_with_noise25.frames);
  std::printf("    under the envelope, 25 cents %s %% pooled   of %ld frames\n",
              percent(p.tone_under_envelope25.percent()).c_str(), p.tone_under_envelope25.frames);
  std::printf("    where the chip itself sounds at the tone's pitch (AY model within 25 cents): within 25 cents"
              " %s %% pooled, %s %% median module   of %ld frames\n",
              percent(p.chip_pitched25.percent()).c_str(), percent(s.median_chip_pitched25).c_str(),
              p.chip_pitched25.frames);
  std::printf("  silent in the IT, AY heard     %s %% pooled, %s %% median module   of %ld heard frames\n",
              percent(p.silent_in_it.percent(), 2).c_str(), percent(s.median_silent_in_it, 2).c_str(),
              p.silent_in_it.frames);
  // Gives two shares of the same hits. With 30 hits, 600 silent frames and 3000 frames in all, the
  // first is 5 % and the one in brackets 1 %. No frames at all gives NAN, shown as a dash.
  std::printf("  sounding in the IT, AY silent  %s %% pooled, %s %% median module   of %ld silent frames"
              " (%s %% of all frames)\n",
              percent(p.sounding_in_it.percent(), 2).c_str(), percent(s.median_sounding_in_it, 2).c_str(),
              p.sounding_in_it.frames,
              percent(p.channel_frames ? 100.0 * static_cast<double>(p.sounding_in_it.hits) / static_cast<double>(p.channel_frames)
                                       : NAN,
                      2)
                  .c_str());
  std::printf("  level: IT dB against AY volume %s correlation and %s dB per AY step, median module (%d modules);"
              " %s dB per step pooled\n",
              number(s.median_correlation, "%6.3f").c_str(), number(s.median_slope, "%6.2f").c_str(), s.level_modules,
              p.level.usable() ? number(p.level.slope(), "%6.2f").c_str() : "     -");
  std::printf("  envelope frames within 50 cents %s %% pooled, %s %% median module   of %ld envelope frames with a pitch\n",
              percent(p.envelope50.percent()).c_str(), percent(s.median_envelope50).c_str(), p.envelope50.frames);
  std::printf("    with the tone on (its pitch)  %s %% pooled   of %ld frames\n",
              percent(p.envelope_with_tone50.percent()).c_str(), p.envelope_with_tone50.frames);
  std::printf("    alone (the envelope's pitch)  %s %% pooled   of %ld frames\n",
              percent(p.envelope_alone50.percent()).c_str(), p.envelope_alone50.frames);
  std::printf("  noise alone, no IT pitch       %s %% pooled   of %ld noise frames\n",
              percent(p.noise_unpitched.percent()).c_str(), p.noise_unpitched.frames);
}

}  // namespace

// Parses the options, measures the modules on a pool of threads and prints once they have all
// finished. The exit code is 2 for a bad command line and 1 when nothing could be measured or any
// module failed; otherwise it is 0.
int main(int argc, char** argv) {
  Options options;
  // --help counts only as the sole argument; beside others it is refused like an unknown option.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!parse_options(argc, argv, options)) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<Job> jobs = find_jobs(options);
  if (jobs.empty()) {
    std::fprintf(stderr, "kestro-chip-measure: no module with an ay-frames recording\n");
    return 1;
  }

  // The shared index of the next job. Each increment is atomic, so no two workers get the same
  // module, and a worker that finishes early simply takes another.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // Never more threads than modules: with 8 jobs allowed and 3 modules, 3 threads start.
  for (int w = 0; w < std::min<int>(options.jobs, static_cast<int>(jobs.size())); ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < jobs.size();) measure_module(options, jobs[i]);
    });
  // After the joins the jobs can be read without locks.
  for (std::thread& t : workers) t.join();

  // Must stay the same condition as in measure_module, or the listening columns would show empty
  // tallies.
  const bool listen = options.listen && !options.ay_model;
  std::printf("%-14s %7s %6s %6s %6s %6s %6s %6s %6s %6s%s\n", "module", "frames", "tone", "tone", "plain", "env",
              "silent", "sound", "level", "dB per", listen ? " listen" : "");
  std::printf("%-14s %7s %6s %6s %6s %6s %6s %6s %6s %6s%s\n", "", "", "25c %", "50c %", "50c %", "50c %", "in IT",
              "in IT", "corr", "step", listen ? "   hits" : "");
  std::vector<ModuleFigures> asked;
  // Rows follow the order of the job list, whichever worker finished first.
  for (const Job& job : jobs) {
    print_module(job.figures[0], listen ? &job.listen[0] : nullptr);
    asked.push_back(job.figures[0]);
  }
  print_summary(summarise(asked));
  if (listen) print_listening(jobs);

  if (options.alignment) {
    std::printf("\nAlignment: AY frame n against IT tick n + offset, pooled\n");
    for (int k = 0; k <= 2 * alignment_reach; ++k) {
      std::vector<ModuleFigures> at_offset;
      // Shifted by one because entry 0 holds the asked offset, so k = 0 reads offset -2.
      for (const Job& job : jobs) at_offset.push_back(job.figures[static_cast<std::size_t>(k + 1)]);
      const Summary s = summarise(at_offset);
      std::printf("  offset %+d: tone within 25 cents %s %%, silent in the IT where the AY is heard %s %%, "
                  "sounding where silent %s %%\n",
                  k - alignment_reach, percent(s.pooled.tone25.percent()).c_str(),
                  percent(s.pooled.silent_in_it.percent()).c_str(), percent(s.pooled.sounding_in_it.percent()).c_str());
    }
  }
  // The details come after the tables and only for jobs that produced a text.
  for (const Job& job : jobs)
    if (!job.detail.empty()) std::printf("\n%s, channel %d:\n%s", job.module.stem().string().c_str(),
                                         options.detail_channel + 1, job.detail.c_str());
  for (const Job& job : jobs)
    if (!job.listen_detail.empty())
      std::printf("\n%s, channel %d, listening (module gain %+.1f dB):\n%s", job.module.stem().string().c_str(),
                  options.listen_detail_channel + 1, job.listen[0].gain_db, job.listen_detail.c_str());
  // Figures that leave a module out are not the corpus's figures.
  for (const Job& job : jobs)
    if (!job.figures[0].failure.empty()) return 1;
  return 0;
}
