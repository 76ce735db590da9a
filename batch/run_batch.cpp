// The batch run, step by step: command line, kestro beside this program,
// TARGET and its log, the walk, the conversions N at a time with the
// progress line, each module's line logged as it ends, then the summary.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "batch/batch.h"
#include "system/console.h"
#include "system/files.h"
#include "system/folders.h"
#include "system/names.h"
#include "system/processes.h"

#ifndef KESTRO_VERSION
#define KESTRO_VERSION "?"
#endif

namespace kestro::batch {
namespace {

// The progress line is redrawn at most this often.
constexpr double redraw_interval_seconds = 0.1;
// How long one wait for the children lasts before the line is redrawn.
constexpr int wait_slice_ms = 100;
// The log reaches the disk itself at most this long after a line is written.
constexpr double log_sync_interval_seconds = 1.0;

int usage_failure(const std::string& error) {
  std::fprintf(stderr, "kestro-batch: %s\nTry \"kestro-batch --help\".\n", error.c_str());
  return usage_error;
}

int own_failure(const std::string& error) {
  std::fprintf(stderr, "kestro-batch: %s\n", error.c_str());
  return usage_error;
}

std::string clock_text(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// Columns a UTF-8 text takes: one a character.
std::size_t columns(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The last `width` columns of a text, "…" in front when it was cut.
std::string tail_columns(const std::string& text, std::size_t width) {
  if (columns(text) <= width) return text;
  if (width == 0) return "";
  std::size_t at = text.size();
  for (std::size_t kept = 0; at > 0 && kept < width - 1;) {
    --at;
    kept += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  }
  return "\u2026" + text.substr(at);
}

// What the terminal shows while the run goes on: one line, redrawn.
struct Progress {
  bool terminal = false;
  bool drawn = false;
  double started = 0, last_drawn = -1;
  std::size_t total = 0, done = 0, refused = 0;
  std::string current;  // the module started last
};

void clear_line(Progress& progress) {
  if (progress.terminal && progress.drawn) std::fputs("\r\x1b[K", stdout);
  progress.drawn = false;
}

void draw(Progress& progress, double now) {
  if (!progress.terminal) return;
  progress.last_drawn = now;
  char counts[160];
  const double elapsed = now - progress.started;
  const std::string left =
      progress.done == 0 ? "--:--"
                         : clock_text(elapsed / static_cast<double>(progress.done) *
                                      static_cast<double>(progress.total - progress.done));
  std::snprintf(counts, sizeof counts, "[%zu/%zu] %zu refused, %s left  ", progress.done, progress.total,
                progress.refused, left.c_str());
  const int width = system::terminal_width();
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  std::string line = counts;
  if (columns(line) < room) line += tail_columns(printable(progress.current), room - columns(line));
  std::fputs("\r", stdout);
  std::fputs(line.c_str(), stdout);
  std::fputs("\x1b[K", stdout);
  std::fflush(stdout);
  progress.drawn = true;
}

// A line above the progress line (or one of the plain lines).
void print_line(Progress& progress, const std::string& text) {
  clear_line(progress);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  if (!progress.terminal) std::fflush(stdout);
}

// The log, written as the run goes: each line flushed as it is added, so an
// interrupted or killed run keeps every line written so far, and put on the
// disk at least once a second. The summary line comes last.
struct Log {
  std::FILE* file = nullptr;
  std::string path;
  bool failed = false;  // a line could not be written: the run starts no more conversions
  std::string reason;
  double synced = 0;
};

void add_line(Log& log, const std::string& line) {
  if (log.file == nullptr || log.failed) return;
  if (std::fputs(line.c_str(), log.file) < 0 || std::fflush(log.file) != 0) {
    log.failed = true;
    log.reason = std::strerror(errno);
    return;
  }
  const double now = system::monotonic_seconds();
  if (now - log.synced >= log_sync_interval_seconds) {
    system::sync_file(log.file);
    log.synced = now;
  }
}

// The summary line, then the log closed; false when any of it failed.
bool close_log(Log& log, const std::string& summary) {
  add_line(log, summary);
  const bool synced = !log.failed && system::sync_file(log.file);
  if (!log.failed && !synced) log.reason = std::strerror(errno);
  const bool closed = std::fclose(log.file) == 0;
  if (!log.failed && synced && !closed) log.reason = std::strerror(errno);
  log.file = nullptr;
  log.failed = log.failed || !synced || !closed;
  return !log.failed;
}

// What the walk's callback reaches.
Progress* walk_progress = nullptr;
Log* walk_log = nullptr;

void note_walk_entry(const LogEntry& entry) {
  print_line(*walk_progress, printable(entry.relative) + ": " + printable(entry.message));
  add_line(*walk_log, log_line(entry));
}

constexpr char interrupted_message[] = "not converted (interrupted)";

// kestro's message about the names it was given, said with the names as typed.
std::string with_typed_names(std::string message, const Placed& placed) {
  for (const auto& [handed, typed] : placed.renamed) {
    for (std::size_t at = 0; (at = message.find(handed, at)) != std::string::npos; at += typed.size()) {
      message.replace(at, handed.size(), typed);
    }
  }
  return message;
}

// Runs kestro on every module of the walk, `jobs` at a time. An interrupt or
// a log that cannot be written starts no more; when no descriptor is free, a
// module waits for a running conversion to end.
void convert_modules(Walk& walk, const BatchOptions& options, const std::string& kestro, int jobs,
                     Progress& progress, Log& log) {
  std::vector<std::size_t> modules;
  for (std::size_t i = 0; i < walk.entries.size(); ++i) {
    if (walk.entries[i].state == EntryState::module) modules.push_back(i);
  }
  progress.total = modules.size();
  progress.started = system::monotonic_seconds();

  const std::size_t slots = static_cast<std::size_t>(jobs);
  std::vector<system::Child> children(slots);
  std::vector<std::size_t> running_entry(slots);
  std::vector<Placed> placed(slots);
  std::size_t next = 0, running = 0;

  auto finish = [&](LogEntry& entry) {
    // The log first: a module shown as done is in the log, however the run ends.
    add_line(log, log_line(entry));
    ++progress.done;
    const bool converted = entry.state == EntryState::module && entry.exit_code == 0;
    if (!converted) ++progress.refused;
    const std::string line = printable(entry.relative) + ": " + printable(entry.message);
    if (!progress.terminal) {
      char count[48];
      std::snprintf(count, sizeof count, "[%zu/%zu] ", progress.done, progress.total);
      print_line(progress, count + line);
    } else if (!converted) {
      print_line(progress, line);
    }
  };
  auto stopped = [&] { return system::interrupted() || log.failed; };

  for (;;) {
    // Fill every free slot.
    for (std::size_t slot = 0; slot < slots && next < modules.size() && !stopped(); ++slot) {
      if (children[slot].running) continue;
      LogEntry& entry = walk.entries[modules[next]];
      const Placing placing = place_module(walk, options, entry, placed[slot]);
      system::Reason reason;
      bool started = false;
      if (placing == Placing::ready) {
        started = system::start_child(kestro, placed[slot].arguments, children[slot], reason, placed[slot].setup);
      } else if (placing == Placing::wait) {
        reason.text = entry.message;
        reason.no_free_descriptor = true;
      }
      release_placed(placed[slot]);  // a started child has its own copies
      if (!started && placing != Placing::refused) {
        // Out of descriptors: a conversion that ends frees some.
        if (reason.no_free_descriptor && running > 0) break;
        entry.state = EntryState::problem;
        entry.message = "can't start kestro: " + reason.text;
      }
      ++next;
      if (!started) {
        finish(entry);
        continue;
      }
      running_entry[slot] = modules[next - 1];
      ++running;
      progress.current = entry.relative;
    }
    if (running == 0 && (next == modules.size() || stopped())) break;
    if (running == 0) continue;

    const int ended = system::wait_for_child(children, wait_slice_ms);
    if (ended >= 0) {
      --running;
      const std::size_t slot = static_cast<std::size_t>(ended);
      system::Child& child = children[slot];
      LogEntry& entry = walk.entries[running_entry[slot]];
      entry.exit_code = child.exit_code;
      entry.message = with_typed_names(kestro_message(child.printed, placed[slot].arguments[options.kestro_options.size()]),
                                       placed[slot]);
      if (child.signal != 0 && system::interrupted()) {
        // Ended by the same Ctrl+C: not refused, only not converted.
        entry.state = EntryState::problem;
        entry.message = interrupted_message;
        print_line(progress, printable(entry.relative) + ": " + entry.message);
        add_line(log, log_line(entry));
      } else {
        if (child.signal != 0) {
          entry.message = (entry.message == "no output" ? "" : entry.message + " ") + "(ended by signal " +
                          std::to_string(child.signal) + ")";
        }
        finish(entry);
      }
    }
    const double now = system::monotonic_seconds();
    if (now - progress.last_drawn >= redraw_interval_seconds) draw(progress, now);
  }
  // Stopped: the modules not started stand in the log as not converted.
  for (; next < modules.size(); ++next) {
    LogEntry& entry = walk.entries[modules[next]];
    entry.state = EntryState::problem;
    entry.message = interrupted_message;
    add_line(log, log_line(entry));
  }
  clear_line(progress);
}

struct Tally {
  std::size_t converted = 0, refused = 0, problems = 0, notes = 0;
  std::map<std::string, std::size_t> refusals;  // message kind -> count
};

Tally tally(const Walk& walk) {
  Tally counts;
  for (const LogEntry& entry : walk.entries) {
    switch (entry.state) {
      case EntryState::module:
        if (entry.exit_code == 0) {
          ++counts.converted;
        } else {
          ++counts.refused;
          ++counts.refusals[message_kind(entry.message)];
        }
        break;
      case EntryState::problem: ++counts.problems; break;
      case EntryState::note: ++counts.notes; break;
    }
  }
  return counts;
}

void print_summary(const Tally& counts, double seconds) {
  const std::size_t modules = counts.converted + counts.refused;
  std::printf("Converted %zu of %zu modules", counts.converted, modules);
  if (modules > 0) {
    std::printf(" in %.1f s (%.0f a second)", seconds, seconds > 0 ? static_cast<double>(modules) / seconds : 0.0);
  }
  std::printf(".\n");
  if (counts.refused > 0) {
    std::printf("Refused %zu:\n", counts.refused);
    // Most frequent first.
    std::multimap<std::size_t, std::string, std::greater<>> by_count;
    for (const auto& [kind, count] : counts.refusals) by_count.emplace(count, kind);
    for (const auto& [count, kind] : by_count) std::printf("%8zu  %s\n", count, printable(kind).c_str());
  }
  if (counts.problems > 0) std::printf("Not converted (see the log): %zu\n", counts.problems);
  if (system::interrupted()) std::printf("Interrupted: the modules not started are listed in the log.\n");
  if (counts.notes > 0) std::printf("Left alone (see the log): %zu\n", counts.notes);
}

// The log's last line: the counts, without a tab, so that no field reader
// takes it for a module.
std::string summary_line(const Tally& counts) {
  std::string line = "Converted " + std::to_string(counts.converted) + " of " +
                     std::to_string(counts.converted + counts.refused) + " modules";
  if (counts.refused > 0) line += ", refused " + std::to_string(counts.refused);
  if (counts.problems > 0) line += ", not converted " + std::to_string(counts.problems);
  if (counts.notes > 0) line += ", left alone " + std::to_string(counts.notes);
  if (system::interrupted()) line += ", interrupted";
  return line + ".\n";
}

// TARGET/kestro-batch.log, opened for the run; its links followed, it too
// must lead out of SOURCE.
bool open_log(const Walk& walk, Log& log, std::string& error) {
  log.path = system::joined(walk.target, log_file_name);
  system::OpenFolder end;
  std::string end_name;
  system::Reason reason;
  if (system::open_link_end(walk.target_folder, log_file_name, end, end_name, reason)) {
    const bool inside = writes_into_source(walk, end);
    system::close_folder(end);
    if (inside) {
      error = "the log " + log.path + " would be written into SOURCE";
      return false;
    }
  }
  // Text mode: the platform's line ends (CR LF on Windows).
  log.file = system::open_text_for_writing(log.path.c_str());
  if (log.file == nullptr) {
    error = "can't write the log " + log.path + ": " + std::strerror(errno);
    return false;
  }
  log.synced = system::monotonic_seconds();
  return true;
}

}  // namespace

int run_batch(const std::vector<std::string>& arguments) {
  BatchOptions options;
  std::string error;
  if (!read_command_line(arguments, options, error)) return usage_failure(error);
  if (options.help) {
    std::fputs(usage_text, stdout);
    return every_module_converted;
  }
  if (options.version) {
    std::printf("kestro-batch %s\n", KESTRO_VERSION);
    return every_module_converted;
  }

  const std::string kestro = system::joined(system::own_folder(), system::program_file_name("kestro"));
  std::string resolved;
  if (!system::existing_full_name(kestro, resolved) || system::is_folder(resolved)) {
    return own_failure("kestro is not beside kestro-batch (looked for " + kestro + ")");
  }

  Walk walk;
  walk.source = options.source;
  walk.target = options.target;
  walk.report = options.report;
  system::Reason reason;
  if (!system::is_folder(walk.source) || !system::open_folder(walk.source, walk.source_folder, reason)) {
    return own_failure("SOURCE " + walk.source + " is not a folder");
  }
  system::OpenFolder existing_target;
  if (system::open_folder(walk.target, existing_target, reason)) {
    const bool is_source = system::same_folder(existing_target, walk.source_folder);
    system::close_folder(existing_target);
    if (is_source) return own_failure("TARGET is SOURCE; nothing is ever written into SOURCE");
  } else if (system::existing_full_name(walk.target, resolved)) {
    return own_failure("TARGET " + walk.target + " is a file, not a folder");
  }
  if (!system::make_folders(walk.target, error)) {
    return own_failure("can't create TARGET " + walk.target + ": " + error);
  }
  if (!system::open_folder(walk.target, walk.target_folder, reason)) {
    return own_failure("can't open TARGET " + walk.target + ": " + reason.text);
  }
  walk.target_inside_source = system::folder_is_inside(walk.target_folder, walk.source_folder);

  Log log;
  if (!open_log(walk, log, error)) return own_failure(error);

  const int jobs = options.jobs > 0 ? options.jobs : system::processor_count();
  Tally counts;
  bool log_written = false;
  {
    // UTF-8 and the progress line's escape sequences until the summary is out.
    const system::ConsoleSession console(system::ConsoleUse::progress_line);
    Progress progress;
    progress.terminal = system::output_is_terminal();
    walk_progress = &progress;
    walk_log = &log;
    system::catch_interrupts();
    const double started = system::monotonic_seconds();
    walk_source(walk, note_walk_entry);
    convert_modules(walk, options, kestro, jobs, progress, log);
    const double seconds = system::monotonic_seconds() - started;
    counts = tally(walk);
    print_summary(counts, seconds);
    log_written = close_log(log, summary_line(counts));
    if (log_written) std::printf("Log: %s\n", printable(log.path).c_str());
    std::fflush(stdout);
  }
  system::close_folder(walk.source_folder);
  system::close_folder(walk.target_folder);
  if (!log_written) return own_failure("can't write the log " + log.path + ": " + log.reason);
  return counts.refused + counts.problems == 0 ? every_module_converted : some_module_not_converted;
}

}  // namespace kestro::batch
