// Names and paths on POSIX systems.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "system/names.h"

namespace kestro::system {

static_assert(path_bytes >= PATH_MAX, "the start directory holds any directory getcwd gives");
static_assert(full_name_bytes >= PATH_MAX, "a full name holds anything realpath gives");

const char path_separator = '/';

bool is_separator(char c) { return c == '/'; }

bool is_rooted(const char* path) { return path[0] == '/'; }

bool current_directory(char (&text)[path_bytes]) { return getcwd(text, sizeof text) != nullptr; }

bool full_name(const char* path, FullName& full) {
  if (realpath(path, full.text) != nullptr) {
    full.missing = 0;
    return true;
  }
  // Walk back one part at a time to the longest beginning that exists.
  const std::size_t length = std::strlen(path);
  std::size_t end = length;  // the beginning tried next is path[0, end)
  for (full.missing = 1;; ++full.missing) {
    const char* slash = static_cast<const char*>(memrchr(path, '/', end));
    char head[PATH_MAX];
    std::size_t rest = 0;  // where the part kept as written starts
    if (slash == nullptr) {
      std::strcpy(head, ".");
    } else {
      const std::size_t head_length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
      rest = static_cast<std::size_t>(slash - path) + 1;
      if (head_length < sizeof head) {
        std::memcpy(head, path, head_length);
        head[head_length] = '\0';
      } else {
        head[0] = '\0';  // too long to resolve: walk on back
      }
    }
    if (head[0] != '\0' && realpath(head, full.text) != nullptr) {
      std::size_t at = std::strlen(full.text);
      const bool needs_separator = full.text[at - 1] != '/';
      if (at + (needs_separator ? 1 : 0) + (length - rest) >= sizeof full.text) return false;
      if (needs_separator) full.text[at++] = '/';
      std::memcpy(full.text + at, path + rest, length - rest + 1);
      return true;
    }
    if (slash == nullptr || slash == path) return false;
    end = static_cast<std::size_t>(slash - path);
  }
}

namespace {
char link_path[full_name_bytes];  // the name followed next; one call at a time
char link_text[PATH_MAX];
}  // namespace

bool write_target(const char* path, FullName& target) {
  if (std::strlen(path) >= sizeof link_path) return false;
  std::strcpy(link_path, path);
  for (int hops = 0;; ++hops) {
    if (!full_name(link_path, target)) return false;
    if (target.missing == 0) return true;  // realpath followed every link to an existing file
    // The last part exists as no file: a link that leads nowhere yet, or the name of a file to be made.
    const ssize_t length = readlink(target.text, link_text, sizeof link_text - 1);
    if (length < 0) return true;
    if (hops == max_link_hops) return false;
    link_text[length] = '\0';
    std::size_t at = 0;
    if (link_text[0] != '/') {
      // A relative link reads from the folder the link stands in, whose full name `target` begins with.
      const char* slash = std::strrchr(target.text, '/');
      at = static_cast<std::size_t>(slash - target.text) + 1;
      std::memcpy(link_path, target.text, at);
    }
    if (at + static_cast<std::size_t>(length) >= sizeof link_path) return false;
    std::memcpy(link_path + at, link_text, static_cast<std::size_t>(length) + 1);
  }
}

namespace {
FullName full_p, full_q;  // one comparison at a time; no heap, no large stack
}  // namespace

bool same_full_name(const char* p, const char* q) {
  // A name in a folder that does not exist is refused when it is opened.
  return full_name(p, full_p) && full_p.missing <= 1 && full_name(q, full_q) && full_q.missing <= 1 &&
         std::strcmp(full_p.text, full_q.text) == 0;
}

bool is_inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace kestro::system
