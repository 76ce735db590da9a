// The batch run, step by step: command line, kestro beside this program,
// TARGET, the walk, the conversions N at a time with the progress line, the
// summary and the log.
#include <cstdio>
#include <map>
#include <set>

#include "batch/batch.h"
#include "system/console.h"
#include "system/files.h"
#include "system/folders.h"
#include "system/names.h"
#include "system/processes.h"

#ifndef KESTRO_VERSION
// A build that defines no version still compiles, and --version then prints "kestro-batch ?".
#define KESTRO_VERSION "?"
#endif

namespace kestro::batch {
namespace {

// The progress line is redrawn at most this often.
constexpr double redraw_interval_seconds = 0.1;
// How long one wait for the children lasts before the line is redrawn.
constexpr int wait_slice_ms = 100;

// For mistakes in the arguments, hence the hint at --help, which own_failure leaves out.
int usage_failure(const std::string& error) {
  std::fprintf(stderr, "kestro-batch: %s\nTry \"kestro-batch --help\".\n", error.c_str());
  return usage_error;
}

// Shares exit code 2 with usage errors, so that 1 keeps the single meaning that some module was
// not converted.
int own_failure(const std::string& error) {
  std::fprintf(stderr, "kestro-batch: %s\n", error.c_str());
  return usage_error;
}

// Rounds to the nearest second and shows hours only from 3600 on: 75.6 gives "1:16", 3725 gives
// "1:02:05".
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
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the three bytes of "…"
  // count as 1.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The last `width` columns of a text, "…" in front when it was cut.
std::string tail_columns(const std::string& text, std::size_t width) {
  if (columns(text) <= width) return text;
  // Without this, width - 1 below would wrap round to the largest size_t and the whole text would
  // be kept.
  if (width == 0) return "";
  std::size_t at = text.size();
  // Walks back until width - 1 characters are kept, leaving one column for the "…". A character
  // counts only at its lead byte, so none is split: width 4 turns "abcdef" into "…def".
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
  // With last_drawn at -1, a first clock reading of zero or more is already a full second later,
  // so the first draw is not held back.
  double started = 0, last_drawn = -1;
  // refused takes in modules that could not be started as well, which the summary counts as
  // problems instead.
  std::size_t total = 0, done = 0, refused = 0;
  std::string current;  // the module started last
};

// Leaves the cursor at the start of an empty line, so that the next text does not run into the
// progress line. Does nothing unless a line was drawn since the last call.
void clear_line(Progress& progress) {
  if (progress.terminal && progress.drawn) std::fputs("\r\x1b[K", stdout);
  progress.drawn = false;
}

void draw(Progress& progress, double now) {
  if (!progress.terminal) return;
  progress.last_drawn = now;
  char counts[160];
  const double elapsed = now - progress.started;
  // Elapsed time per finished module, times the modules not finished: 10 of 40 done after 20 s
  // gives 2 * 30 = 60 s, shown as "1:00". Modules running side by side are already reflected in
  // that average. With none done there is nothing to divide by.
  const std::string left =
      progress.done == 0 ? "--:--"
                         : clock_text(elapsed / static_cast<double>(progress.done) *
                                      static_cast<double>(progress.total - progress.done));
  std::snprintf(counts, sizeof counts, "[%zu/%zu] %zu refused, %s left  ", progress.done, progress.total,
                progress.refused, left.c_str());
  const int width = system::terminal_width();
  // The last column stays free, since filling it can move the cursor to the next line, and the
  // "\r" of the next draw would then miss this one.
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  std::string line = counts;
  // Only the module's path is shortened, and from the front, so its file name stays in view. The
  // counts are printed whole even where they exceed the room.
  if (columns(line) < room) line += tail_columns(printable(progress.current), room - columns(line));
  std::fputs("\r", stdout);
  std::fputs(line.c_str(), stdout);
  std::fputs("\x1b[K", stdout);
  // No line end is written, so a line-buffered terminal would hold the text back without this
  // flush.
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

// walk_source takes a plain function pointer, which cannot carry state, so print_walk_entry finds
// its Progress here. run_batch sets it before the walk to a local of its own, so it must not be
// used once that block has ended.
Progress* walk_progress = nullptr;

void print_walk_entry(const LogEntry& entry) {
  print_line(*walk_progress, printable(entry.relative) + ": " + printable(entry.message));
}

// Runs kestro on every module of the walk, `jobs` at a time.
void convert_modules(Walk& walk, const BatchOptions& options, const std::string& kestro, int jobs,
                     Progress& progress) {
  // Indices into walk.entries rather than copies: results are written back in place, so the log
  // keeps the walk's order whatever order the conversions end in.
  std::vector<std::size_t> modules;
  for (std::size_t i = 0; i < walk.entries.size(); ++i) {
    if (walk.entries[i].state == EntryState::module) modules.push_back(i);
  }
  progress.total = modules.size();
  progress.started = system::monotonic_seconds();

  std::vector<system::Child> children(static_cast<std::size_t>(jobs));
  // The entry that the child in the same slot works on, set at its start and read when it ends.
  std::vector<std::size_t> running_entry(children.size());
  // Spares a second make_folders for modules that share a folder. A folder that failed is not
  // entered, so the next module in it tries again.
  std::set<std::string> folders_made;
  std::size_t next = 0, running = 0;

  // Counts a module as finished and reports it; state, exit_code and message must be set before
  // the call. On a terminal only failures get a line, as the progress line counts the rest;
  // elsewhere each module gets one, such as "[3/40] a.pt3: OK".
  auto finish = [&](LogEntry& entry) {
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

  // A module adds to done once, by whichever way it leaves: interrupted, no folder, no start, or
  // its child ended. The loop therefore cannot finish while a child is still running.
  while (progress.done < progress.total) {
    // Interrupted: no more starts; the running conversions end, the rest
    // stand in the log as not converted.
    if (system::interrupted() && next < modules.size()) {
      for (; next < modules.size(); ++next) {
        LogEntry& entry = walk.entries[modules[next]];
        entry.state = EntryState::problem;
        entry.message = "not converted: the run was interrupted";
        // Counted here without finish, so an interrupt does not print a line for each module left.
        ++progress.done;
        ++progress.refused;
      }
      // next has reached the end, so this branch is not taken again and the coming passes wait for
      // the children still running.
      continue;
    }
    // Fill every free slot.
    for (std::size_t slot = 0; slot < children.size() && next < modules.size(); ++slot) {
      if (children[slot].running) continue;
      LogEntry& entry = walk.entries[modules[next++]];
      std::string error;
      if (folders_made.count(entry.output_folder) == 0) {
        if (!system::make_folders(entry.output_folder, error)) {
          entry.state = EntryState::problem;
          entry.message = "can't create folder " + entry.output_folder + ": " + error;
          finish(entry);
          // The slot stays free and the for loop moves to the next one; a later pass of the outer
          // loop fills it.
          continue;
        }
        folders_made.insert(entry.output_folder);
      }
      // kestro's own order: options, pt3-file, it-file, then the text file if there is one.
      std::vector<std::string> arguments = options.kestro_options;
      arguments.push_back(entry.pt3_path);
      arguments.push_back(entry.it_path);
      if (!entry.text_path.empty()) arguments.push_back(entry.text_path);
      if (!system::start_child(kestro, arguments, children[slot], error)) {
        entry.state = EntryState::problem;
        entry.message = "can't start kestro: " + error;
        finish(entry);
        continue;
      }
      // next was advanced when the entry was taken, so this entry's index stands one before it.
      running_entry[slot] = modules[next - 1];
      ++running;
      progress.current = entry.relative;
    }
    // No child is running when the starts of this pass failed, so there is nothing to wait for.
    if (running == 0) continue;

    const int ended = system::wait_for_child(children, wait_slice_ms);
    // A negative result means that no child ended within the slice. The pass still goes on to the
    // redraw, and the next one looks for an interrupt.
    if (ended >= 0) {
      --running;
      system::Child& child = children[static_cast<std::size_t>(ended)];
      LogEntry& entry = walk.entries[running_entry[static_cast<std::size_t>(ended)]];
      entry.exit_code = child.exit_code;
      entry.message = kestro_message(child.printed, entry.pt3_path);
      if (child.signal != 0) {
        // "no output" is what kestro_message returns for empty text, and it is dropped here:
        // signal 11 with nothing printed gives "(ended by signal 11)".
        entry.message = (entry.message == "no output" ? "" : entry.message + " ") + "(ended by signal " +
                        std::to_string(child.signal) + ")";
      }
      finish(entry);
    }
    const double now = system::monotonic_seconds();
    if (now - progress.last_drawn >= redraw_interval_seconds) draw(progress, now);
  }
  clear_line(progress);
}

struct Tally {
  std::size_t converted = 0, refused = 0, problems = 0, notes = 0;
  std::map<std::string, std::size_t> refusals;  // message kind -> count
};

// Needs the final states, so it runs after convert_modules: by then an entry still marked module
// is one that kestro ran on.
Tally tally(const Walk& walk) {
  Tally counts;
  for (const LogEntry& entry : walk.entries) {
    switch (entry.state) {
      case EntryState::module:
        if (entry.exit_code == 0) {
          ++counts.converted;
        } else {
          ++counts.refused;
          // message_kind leaves the quoted path out, so refusals that differ only in the file name
          // share one count.
          ++counts.refusals[message_kind(entry.message)];
        }
        break;
      case EntryState::problem: ++counts.problems; break;
      case EntryState::note: ++counts.notes; break;
    }
  }
  return counts;
}

void print_summary(const Tally& counts, double seconds, const std::string& log_path) {
  // Modules that were never started are not in this total; they are among the problems below.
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
    // Count and kind change places so that the map sorts by count. It is a multimap because two
    // kinds may have the same count, and a plain map would drop one of them.
    for (const auto& [kind, count] : counts.refusals) by_count.emplace(count, kind);
    for (const auto& [count, kind] : by_count) std::printf("%8zu  %s\n", count, printable(kind).c_str());
  }
  if (counts.problems > 0) std::printf("Not converted (see the log): %zu\n", counts.problems);
  if (system::interrupted()) std::printf("Interrupted: the modules not started are listed in the log.\n");
  if (counts.notes > 0) std::printf("Left alone (see the log): %zu\n", counts.notes);
  std::printf("Log: %s\n", printable(log_path).c_str());
}

bool write_log(const Walk& walk, const std::string& path, std::string& error) {
  // Text mode: the platform's line ends (CR LF on Windows).
  std::FILE* file = system::open_text_for_writing(path.c_str());
  if (file == nullptr) {
    error = "can't write the log " + path;
    return false;
  }
  bool written = true;
  // fputs stands before written in the condition, so the remaining lines are still attempted after
  // one has failed.
  for (const LogEntry& entry : walk.entries) written = std::fputs(log_line(entry).c_str(), file) >= 0 && written;
  // fclose comes first so that the file is closed even after a failed write. It also reports an
  // error that shows only when the buffer is written out.
  if (std::fclose(file) != 0 || !written) {
    error = "can't write the log " + path;
    return false;
  }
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
  // A folder that bears the program's name does not count as kestro.
  if (!system::existing_full_name(kestro, resolved) || system::is_folder(resolved)) {
    return own_failure("kestro is not beside kestro-batch (looked for " + kestro + ")");
  }

  Walk walk;
  walk.source = options.source;
  walk.target = options.target;
  walk.report = options.report;
  if (!system::is_folder(walk.source) || !system::existing_full_name(walk.source, walk.source_resolved)) {
    return own_failure("SOURCE " + walk.source + " is not a folder");
  }
  std::string target_before;
  // TARGET may not exist yet, so its name is resolved without asking for the folder. The
  // comparison with SOURCE then comes before make_folders, and a refusal leaves nothing created.
  if (!system::full_name(walk.target, target_before)) {
    return own_failure("can't resolve TARGET " + walk.target);
  }
  if (target_before == walk.source_resolved) {
    return own_failure("TARGET is SOURCE; nothing is ever written into SOURCE");
  }
  if (!system::make_folders(walk.target, error)) {
    return own_failure("can't create TARGET " + walk.target + ": " + error);
  }
  if (!system::existing_full_name(walk.target, walk.target_resolved)) {
    return own_failure("can't resolve TARGET " + walk.target);
  }

  const int jobs = options.jobs > 0 ? options.jobs : system::processor_count();
  const std::string log_path = system::joined(walk.target, log_file_name);
  Tally counts;
  {
    // UTF-8 and the progress line's escape sequences until the summary is out.
    const system::ConsoleSession console(system::ConsoleUse::progress_line);
    Progress progress;
    progress.terminal = system::output_is_terminal();
    walk_progress = &progress;
    // Set up before the walk, so that an interrupt from here on can be seen by convert_modules,
    // and the summary and log still follow.
    system::catch_interrupts();
    const double started = system::monotonic_seconds();
    walk_source(walk, print_walk_entry);
    convert_modules(walk, options, kestro, jobs, progress);
    const double seconds = system::monotonic_seconds() - started;
    counts = tally(walk);
    print_summary(counts, seconds, log_path);
    // Sends the buffered summary out while the ConsoleSession is still alive.
    std::fflush(stdout);
  }
  // A log that cannot be written gives exit code 2, even when every module converted.
  if (!write_log(walk, log_path, error)) return own_failure(error);
  // Notes are left out of the sum, so a link left alone does not turn the result into 1.
  return counts.refused + counts.problems == 0 ? every_module_converted : some_module_not_converted;
}

}  // namespace kestro::batch
