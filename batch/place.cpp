// A module made ready for kestro: its output folder made one part at a time,
// each part that already exists checked not to lead into SOURCE before
// anything is made below it, its outputs' links followed and checked too,
// and the names kestro gets, through folders held open where a name is too
// long to be written out whole.
#include <cstdio>

#include "base/messages.h"
#include "batch/batch.h"
#include "system/folders.h"
#include "system/names.h"

namespace kestro::batch {
namespace {

using system::OpenFolder;
using system::Reason;

std::string cant_read(const std::string& path) {
  const int length = std::snprintf(nullptr, 0, messages::cant_open, path.c_str(), "read");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), messages::cant_open, path.c_str(), "read");
  text.pop_back();
  return kestro_message(text, "");
}

Placing wait(LogEntry& entry, const Reason& reason) {
  entry.message = reason.text;
  return Placing::wait;
}

Placing refuse(LogEntry& entry, const std::string& message) {
  entry.state = EntryState::problem;
  entry.message = message;
  return Placing::refused;
}

// The output folder below TARGET, made where missing; false with `entry`
// refused, or with `wait` set when no descriptor was free.
Placing open_output_folder(const Walk& walk, LogEntry& entry, Placed& placed, OpenFolder& output) {
  Reason reason;
  if (!system::open_folder_in(walk.target_folder, "", output, reason)) {
    return reason.no_free_descriptor ? wait(entry, reason) : refuse(entry, "can't open TARGET: " + reason.text);
  }
  placed.held.push_back(output);
  std::string made;  // the parts so far, for the message
  for (std::size_t at = 0; at < entry.folder.size();) {
    std::size_t end = at;
    while (end < entry.folder.size() && !system::is_separator(entry.folder[end])) ++end;
    const std::string part = entry.folder.substr(at, end - at);
    at = end + 1;
    made = system::joined(made, part);
    OpenFolder next;
    const bool existed = system::open_folder_in(output, part, next, reason);
    if (!existed && (reason.no_free_descriptor || !system::make_folders_in(output, part, next, reason))) {
      if (reason.no_free_descriptor) return wait(entry, reason);
      return refuse(entry, "can't create folder " + system::joined(walk.target, made) + ": " + reason.text);
    }
    system::close_folder(placed.held.back());
    placed.held.back() = next;
    output = next;
    if (existed && writes_into_source(walk, output)) {
      return refuse(entry, "not converted: its IT module would be written into SOURCE");
    }
  }
  return Placing::ready;
}

// An output's name, checked where its links lead.
Placing check_output(const Walk& walk, LogEntry& entry, const OpenFolder& output, const std::string& name,
                     const char* what) {
  OpenFolder end;
  std::string end_name;
  Reason reason;
  if (!system::open_link_end(output, name, end, end_name, reason)) {
    if (reason.no_free_descriptor) return wait(entry, reason);
    return Placing::ready;  // kestro finds what is wrong with the name, and says it
  }
  const bool allowed = !writes_into_source(walk, end);
  system::close_folder(end);
  return allowed ? Placing::ready : refuse(entry, std::string("not converted: its ") + what + " would be written into SOURCE");
}

// The name kestro gets for a file: as typed where it fits, else through its
// folder held open.
std::string handed_name(Placed& placed, const std::string& typed, const OpenFolder& folder, const std::string& name) {
  if (system::name_fits(typed)) return typed;
  const std::string handed = system::name_in_given_folder(placed.setup, folder, name);
  placed.renamed.emplace_back(handed, typed);
  return handed;
}

}  // namespace

Placing place_module(const Walk& walk, const BatchOptions& options, LogEntry& entry, Placed& placed) {
  release_placed(placed);
  placed = Placed{};
  // kestro would read the device, and find it the same file as the IT module.
  if (system::is_device_name(entry.name)) {
    entry.exit_code = 1;
    entry.message = cant_read(entry.pt3_path);
    return Placing::refused;
  }
  OpenFolder output;
  Placing placing = open_output_folder(walk, entry, placed, output);
  if (placing != Placing::ready) return placing;
  const std::string base = entry.name.substr(0, entry.name.size() - 4);
  placing = check_output(walk, entry, output, base + ".it", "IT module");
  if (placing == Placing::ready && !entry.text_path.empty()) {
    placing = check_output(walk, entry, output, base + ".txt", "report");
  }
  if (placing != Placing::ready) return placing;

  placed.arguments = options.kestro_options;
  if (system::name_fits(entry.pt3_path)) {
    placed.arguments.push_back(entry.pt3_path);
  } else {
    OpenFolder source;
    Reason reason;
    if (!system::open_folder_in(walk.source_folder, entry.folder, source, reason)) {
      if (reason.no_free_descriptor) return wait(entry, reason);
      return refuse(entry, "vanished while the folder was read");
    }
    placed.held.push_back(source);
    placed.arguments.push_back(handed_name(placed, entry.pt3_path, source, entry.name));
  }
  placed.arguments.push_back(handed_name(placed, entry.it_path, output, base + ".it"));
  if (!entry.text_path.empty()) placed.arguments.push_back(handed_name(placed, entry.text_path, output, base + ".txt"));
  return Placing::ready;
}

bool writes_into_source(const Walk& walk, const OpenFolder& folder) {
  return system::folder_is_inside(folder, walk.source_folder) &&
         !(walk.target_inside_source && system::folder_is_inside(folder, walk.target_folder));
}

void release_placed(Placed& placed) {
  for (OpenFolder& folder : placed.held) system::close_folder(folder);
  placed.held.clear();
  placed.setup.given_folders.clear();
}

}  // namespace kestro::batch
