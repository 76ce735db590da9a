// kestro-batch: every PT3 module under a folder converted by kestro itself.
//
// The run: read the command line and check every kestro option, find kestro
// beside this program, create TARGET, open its log, walk SOURCE in name
// order, convert the modules found N at a time, each line of the log written
// as its module ends, then the summary, last in the log too.
#pragma once

#include <string>
#include <vector>

#include "system/folders.h"
#include "system/processes.h"

namespace kestro::batch {

// Exit codes.
inline constexpr int every_module_converted = 0;
inline constexpr int some_module_not_converted = 1;
inline constexpr int usage_error = 2;

inline constexpr char log_file_name[] = "kestro-batch.log";

struct BatchOptions {
  int jobs = 0;                             // 0: one a processor
  bool report = false;                      // also name.txt beside name.it
  std::vector<std::string> kestro_options;  // "/v...", "/s", each checked and at most once: handed to kestro as they are
  std::string source;
  std::string target;
  bool help = false;
  bool version = false;
};

// The whole run; the result is the exit code.
int run_batch(const std::vector<std::string>& arguments);

// Reads the arguments after the program name. False, with a one-line reason
// in `error`, on a usage error.
bool read_command_line(const std::vector<std::string>& arguments, BatchOptions& options, std::string& error);

extern const char usage_text[];

// One line of the log: a module and what kestro made of it, or something the
// walk met that is not converted.
enum class EntryState {
  module,   // to convert; once converted, exit_code and message are kestro's
  problem,  // not converted, and the run's exit code says so (an unreadable folder...)
  note      // left alone on purpose (a link out of SOURCE...); the exit code is not touched
};

struct LogEntry {
  std::string relative;  // from SOURCE, with the platform's separator
  EntryState state = EntryState::module;
  int exit_code = -1;    // kestro's; -1 for problems and notes, and before the run
  std::string message;   // kestro's message without banner; or what the walk met

  // For modules: where it is, and the names of it and its outputs as typed
  // (SOURCE or TARGET, then the relative path), which kestro gets when they fit.
  std::string folder;    // relative from SOURCE; "" at the top
  std::string name;      // its file name
  std::string pt3_path, it_path, text_path;
};

struct Walk {
  std::string source;  // as typed
  std::string target;  // as typed
  system::OpenFolder source_folder, target_folder;
  bool target_inside_source = false;  // TARGET is left out of the walk, and written
  bool report = false;
  std::vector<LogEntry> entries;  // in walk order: each folder's entries by name
};

// Finds every module under walk.source (".pt3" in any case, ".pt3" alone
// too), and what cannot be converted, into walk.entries. `on_problem` sees
// each problem and note as it is met.
void walk_source(Walk& walk, void (*on_problem)(const LogEntry&));

// Whether a name ends in ".pt3", ignoring case.
bool has_pt3_extension(const std::string& name);

// A module made ready for kestro: its output folder made and checked, and
// the arguments and setup that start kestro on it.
struct Placed {
  std::vector<std::string> arguments;  // the kestro options, then the file names
  system::ChildSetup setup;
  std::vector<system::OpenFolder> held;  // folders open for the start
  // The names kestro gets where they are not the typed ones, for its message.
  std::vector<std::pair<std::string, std::string>> renamed;  // handed -> typed
};

enum class Placing {
  ready,    // start kestro with `placed`
  refused,  // not converted: the entry's state and message say why
  wait,     // no descriptor is free now (the message says so): try again once a conversion has ended
};

// A folder where nothing may be written: inside SOURCE, and not inside a
// TARGET that is in SOURCE (and left out of the walk).
bool writes_into_source(const Walk& walk, const system::OpenFolder& folder);

// Makes the module's output folder and checks that neither it nor an output
// (its links followed) lies inside SOURCE, unless inside a TARGET that is.
// A module whose own name is a Windows device is refused with kestro's read
// message, since kestro would read the device.
Placing place_module(const Walk& walk, const BatchOptions& options, LogEntry& entry, Placed& placed);

// Releases what place_module holds for a start.
void release_placed(Placed& placed);

// kestro's message in what it printed: the text after the banner, without
// the "Converting: " line's start, on one line. "OK" after a conversion.
std::string kestro_message(const std::string& printed, const std::string& pt3_path);

// A name or message as one line of plain text: control characters and bytes
// that are not UTF-8 as \xNN.
std::string printable(const std::string& text);

// The log's lines, tab-separated: relative path, exit code ("-" for the walk's
// own lines), message.
std::string log_line(const LogEntry& entry);

// The message with any quoted path left out, so that the summary groups alike
// refusals: Can't open file "…" for write!
std::string message_kind(const std::string& message);

}  // namespace kestro::batch
