// Walking SOURCE: every folder once, in name order, modules and what cannot
// be converted in one list.
#include <algorithm>
#include <map>
#include <set>

#include "batch/batch.h"
#include "system/folders.h"
#include "system/names.h"

namespace kestro::batch {
namespace {

using system::EntryKind;
using system::FolderEntry;
using system::joined;

// Walks SOURCE depth first and appends to walk.entries both the modules to convert and a line for
// whatever was refused or needs a remark. walk_source seeds the state, walk_folder sorts out each
// directory entry and recurses, and add_module turns a module's name into output paths or refuses
// it. One WalkState goes by reference through the whole recursion, so its maps hold across
// folders. The resolved names of SOURCE and TARGET must be set beforehand, since the checks
// compare against them.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z change; the bytes of other UTF-8 letters stay as they are.
std::string lowered(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = lower(c);
  return result;
}

struct WalkState {
  Walk& walk;
  void (*on_problem)(const LogEntry&);
  std::map<std::string, std::string> folders_seen;  // resolved folder -> its relative path
  std::map<std::string, std::string> outputs;       // IT module, lower case -> the module it comes from
};

void add_entry(WalkState& state, const std::string& relative, EntryState kind, const std::string& message) {
  LogEntry entry;
  entry.relative = relative;
  entry.state = kind;
  entry.message = message;
  state.walk.entries.push_back(entry);
  // The callback runs during the walk, for notes as well as problems, and may be null.
  if (state.on_problem != nullptr) state.on_problem(state.walk.entries.back());
}

void add_module(WalkState& state, const std::string& folder, const std::string& relative_folder,
                const std::string& name) {
  const std::string relative = joined(relative_folder, name);
  // Callers check has_pt3_extension first, so the name is longer than 4 and the subtraction can't
  // wrap: "song.pt3" gives "song".
  const std::string base = name.substr(0, name.size() - 4);
  const std::string it_relative = joined(relative_folder, base + ".it");
  // song.pt3 and song.PT3 side by side would both become song.it.
  const auto [taken, fresh] = state.outputs.emplace(lowered(it_relative), relative);
  // emplace keeps the earlier owner. "song.PT3" sorts before "song.pt3", so it gets song.it and
  // the second is reported.
  if (!fresh) {
    add_entry(state, relative, EntryState::problem,
              "not converted: " + it_relative + " is written from " + taken->second);
    return;
  }
  LogEntry entry;
  entry.relative = relative;
  entry.pt3_path = joined(folder, name);
  entry.output_folder = joined(state.walk.target, relative_folder);
  entry.it_path = joined(entry.output_folder, base + ".it");
  if (state.walk.report) entry.text_path = joined(entry.output_folder, base + ".txt");
  // A link inside TARGET could lead back into SOURCE: write nowhere there.
  std::string resolved_output;
  // TARGET may itself lie inside SOURCE, so output that resolves under TARGET passes. With TARGET
  // at SOURCE/out, a link out/a leading to SOURCE/b is refused.
  if (system::full_name(entry.output_folder, resolved_output) &&
      system::is_inside(resolved_output, state.walk.source_resolved) &&
      !system::is_inside(resolved_output, state.walk.target_resolved)) {
    add_entry(state, relative, EntryState::problem, "not converted: its IT module would be written into SOURCE");
    return;
  }
  // Pushed directly, not through add_entry, so on_problem isn't called for a convertible module.
  state.walk.entries.push_back(entry);
}

void walk_folder(WalkState& state, const std::string& folder, const std::string& relative_folder) {
  std::vector<FolderEntry> entries;
  std::string error;
  if (!system::list_folder(folder, entries, error)) {
    add_entry(state, relative_folder.empty() ? "." : relative_folder, EntryState::problem,
              "can't read folder: " + error);
    return;
  }
  // The order decides which of two clashing modules keeps its output name, so it must not depend
  // on the listing.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    const std::string path = joined(folder, entry.name);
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
        std::string resolved;
        if (!system::existing_full_name(path, resolved)) {
          add_entry(state, relative, EntryState::problem, "vanished while the folder was read");
          break;
        }
        // Resolved names are compared, so a link to TARGET is skipped too, without an entry.
        if (resolved == state.walk.target_resolved) break;  // TARGET inside SOURCE
        if (entry.is_link && !system::is_inside(resolved, state.walk.source_resolved)) {
          add_entry(state, relative, EntryState::note, "link out of SOURCE, not followed");
          break;
        }
        // Recorded before the recursion, so a link back to a parent folder ends here instead of
        // looping.
        const auto [seen, fresh] = state.folders_seen.emplace(resolved, relative);
        if (!fresh) {
          add_entry(state, relative, EntryState::note,
                    "the same folder as " + (seen->second.empty() ? std::string(".") : seen->second) +
                        ", walked once");
          break;
        }
        walk_folder(state, path, relative);
        break;
      }
      case EntryKind::file:
      case EntryKind::other: {
        if (!has_pt3_extension(entry.name)) break;
        // Linked files are checked but not remembered: two links to one module are both converted,
        // each under its own name.
        if (entry.is_link) {
          std::string resolved;
          if (!system::existing_full_name(path, resolved)) {
            add_entry(state, relative, EntryState::problem, "vanished while the folder was read");
            break;
          }
          if (!system::is_inside(resolved, state.walk.source_resolved)) {
            add_entry(state, relative, EntryState::note, "link out of SOURCE, not followed");
            break;
          }
        }
        // kestro itself refuses what is not a regular file, with its message.
        add_module(state, folder, relative_folder, entry.name);
        break;
      }
    }
  }
}

}  // namespace

bool has_pt3_extension(const std::string& name) {
  // The size test comes first because substr would get a wrapped offset for shorter names. A bare
  // ".pt3" fails it, having no base name.
  return name.size() > 4 && lowered(name.substr(name.size() - 4)) == ".pt3";
}

void walk_source(Walk& walk, void (*on_problem)(const LogEntry&)) {
  WalkState state{walk, on_problem, {}, {}};
  // Without this, a link to SOURCE itself would walk the tree a second time.
  state.folders_seen.emplace(walk.source_resolved, "");
  walk_folder(state, walk.source, "");
}

}  // namespace kestro::batch
