// Walking SOURCE: every folder once, in name order, modules and what cannot
// be converted in one list. Each folder is opened relative to the one above
// it, so a tree of any depth is walked.
#include <algorithm>
#include <map>
#include <utility>

#include "batch/batch.h"
#include "system/folders.h"
#include "system/names.h"

namespace kestro::batch {
namespace {

using system::EntryKind;
using system::FolderEntry;
using system::joined;
using system::OpenFolder;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = lower(c);
  return result;
}

// Closes a folder when the walk leaves it.
struct HeldFolder {
  OpenFolder folder;
  ~HeldFolder() { system::close_folder(folder); }
};

struct WalkState {
  Walk& walk;
  void (*on_problem)(const LogEntry&);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> folders_seen;  // who -> its relative path
  std::map<std::string, std::string> outputs;  // IT module, lower case -> the module it comes from
};

void add_entry(WalkState& state, const std::string& relative, EntryState kind, const std::string& message) {
  LogEntry entry;
  entry.relative = relative;
  entry.state = kind;
  entry.message = message;
  state.walk.entries.push_back(entry);
  if (state.on_problem != nullptr) state.on_problem(state.walk.entries.back());
}

void add_module(WalkState& state, const std::string& relative_folder, const std::string& name) {
  const std::string relative = joined(relative_folder, name);
  const std::string base = name.substr(0, name.size() - 4);
  const std::string it_relative = joined(relative_folder, base + ".it");
  // song.pt3 and Song.PT3 side by side would both become song.it where
  // names are compared ignoring case.
  const auto [taken, fresh] = state.outputs.emplace(lowered(it_relative), relative);
  if (!fresh) {
    add_entry(state, relative, EntryState::problem,
              "not converted: " + it_relative + " is written from " + taken->second);
    return;
  }
  LogEntry entry;
  entry.relative = relative;
  entry.folder = relative_folder;
  entry.name = name;
  entry.pt3_path = joined(state.walk.source, relative);
  const std::string output_folder = joined(state.walk.target, relative_folder);
  entry.it_path = joined(output_folder, base + ".it");
  if (state.walk.report) entry.text_path = joined(output_folder, base + ".txt");
  state.walk.entries.push_back(entry);
}

void walk_folder(WalkState& state, const OpenFolder& folder, const std::string& relative_folder) {
  std::vector<FolderEntry> entries;
  system::Reason reason;
  if (!system::list_folder(folder, entries, reason)) {
    add_entry(state, relative_folder.empty() ? "." : relative_folder, EntryState::problem,
              "can't read folder: " + reason.text);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    const std::string relative = joined(relative_folder, entry.name);
    switch (entry.kind) {
      case EntryKind::unrepresentable:
        add_entry(state, relative, EntryState::problem, "not converted: the name has no UTF-8 form");
        break;
      case EntryKind::missing:
        if (entry.is_link) {
          if (has_pt3_extension(entry.name)) add_entry(state, relative, EntryState::note, "link that leads nowhere");
        } else {
          add_entry(state, relative, EntryState::problem, "vanished while the folder was read");
        }
        break;
      case EntryKind::folder: {
        HeldFolder below;
        if (!system::open_folder_in(folder, entry.name, below.folder, reason)) {
          add_entry(state, relative, EntryState::problem,
                    reason.not_found ? "vanished while the folder was read" : "can't read folder: " + reason.text);
          break;
        }
        if (system::same_folder(below.folder, state.walk.target_folder)) break;  // TARGET inside SOURCE
        if (entry.is_link && !system::folder_is_inside(below.folder, state.walk.source_folder)) {
          add_entry(state, relative, EntryState::note, "link out of SOURCE, not followed");
          break;
        }
        // Its modules would go to a folder where the log is written.
        if (relative_folder.empty() && lowered(entry.name) == log_file_name) {
          add_entry(state, relative, EntryState::problem,
                    std::string("not converted: its folder in TARGET would have the log's name"));
          break;
        }
        const auto [seen, fresh] =
            state.folders_seen.emplace(std::make_pair(below.folder.volume, below.folder.index), relative);
        if (!fresh) {
          add_entry(state, relative, EntryState::note,
                    "the same folder as " + (seen->second.empty() ? std::string(".") : seen->second) +
                        ", walked once");
          break;
        }
        walk_folder(state, below.folder, relative);
        break;
      }
      case EntryKind::file:
      case EntryKind::other: {
        if (!has_pt3_extension(entry.name)) break;
        if (entry.is_link) {
          HeldFolder end;
          std::string end_name;
          if (!system::open_link_end(folder, entry.name, end.folder, end_name, reason)) {
            add_entry(state, relative, EntryState::problem, "vanished while the folder was read");
            break;
          }
          if (!system::folder_is_inside(end.folder, state.walk.source_folder)) {
            add_entry(state, relative, EntryState::note, "link out of SOURCE, not followed");
            break;
          }
        }
        // kestro itself refuses what is not a regular file, with its message.
        add_module(state, relative_folder, entry.name);
        break;
      }
    }
  }
}

}  // namespace

// ".pt3" alone is a module too: its IT module is ".it".
bool has_pt3_extension(const std::string& name) {
  return name.size() >= 4 && lowered(name.substr(name.size() - 4)) == ".pt3";
}

void walk_source(Walk& walk, void (*on_problem)(const LogEntry&)) {
  WalkState state{walk, on_problem, {}, {}};
  state.folders_seen.emplace(std::make_pair(walk.source_folder.volume, walk.source_folder.index), "");
  walk_folder(state, walk.source_folder, "");
}

}  // namespace kestro::batch
