// The batch converter's system services on Linux and other POSIX systems.
#include "driver/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Lists and resolves folders, runs child processes with their output captured, and queries the
// machine and the terminal through POSIX calls. start_child leaves a Child with a pid and the read
// end of a pipe; wait_for_child polls those pipes, gathers the text and takes a closed pipe as the
// sign that the child is ending, and only then calls reap. The interrupt flag is the one piece of
// state kept between calls: catch_interrupts has to run before a signal can set it, and
// wait_for_child reads it when its poll is cut short.
extern char** environ;

namespace kestro::process {

const char path_separator = '/';

namespace {

std::string reason(int error_number) { return std::strerror(error_number); }

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::other;
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    error = reason(errno);
    return false;
  }
  const int dir_fd = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        error = reason(errno);
        closedir(dir);
        return false;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Stays missing unless a stat below succeeds, so a link whose target is gone comes out as
    // missing with is_link true.
    FolderEntry found{entry->d_name, EntryKind::missing, false};
    struct stat status;
    // Looked up relative to the open folder, so no path has to be joined. This call sees a link
    // itself, the one further down its target.
    if (fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      found.is_link = S_ISLNK(status.st_mode);
      if (!found.is_link) {
        found.kind = kind_of(status.st_mode);
      } else if (fstatat(dir_fd, entry->d_name, &status, 0) == 0) {
        found.kind = kind_of(status.st_mode);
      }
    }
    entries.push_back(std::move(found));
  }
  closedir(dir);
  return true;
}

bool resolve_existing(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  resolved = buffer;
  return true;
}

bool resolve_anyway(const std::string& path, std::string& resolved) {
  if (resolve_existing(path, resolved)) return true;
  // Walk back to the longest existing beginning, keep the rest as typed.
  std::string head = path;
  std::string tail;
  // For "/music/new/a" where only "/music" exists, tail grows from "a" to "new/a" while head
  // shrinks to "/music"; the result is that folder's resolved name with "/new/a" added. A relative
  // name of which nothing exists ends at "." instead.
  while (!head.empty()) {
    const std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) {
      tail = head + (tail.empty() ? "" : "/" + tail);
      head = ".";
    } else {
      const std::string last = head.substr(slash + 1);
      if (!last.empty()) tail = last + (tail.empty() ? "" : "/" + tail);
      head = slash == 0 ? "/" : head.substr(0, slash);
    }
    if (resolve_existing(head, resolved)) {
      if (!tail.empty()) resolved += (resolved.back() == '/' ? "" : "/") + tail;
      return true;
    }
    if (head == "/" || head == ".") return false;
  }
  return false;
}

bool is_folder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_folders(const std::string& path, std::string& error) {
  if (is_folder(path)) return true;
  const std::size_t slash = path.find_last_of('/');
  // Parents first, by recursion. With a trailing slash, as in "a/b/", the call for "a/b" creates
  // the folder and the mkdir below then reports EEXIST, which counts as success for a folder.
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), error)) return false;
  if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_folder(path))) return true;
  error = reason(errno);
  return false;
}

bool is_inside(const std::string& path, const std::string& folder) {
  // The root is handled apart because its name already ends in the slash that is looked for below.
  // Elsewhere the character after the shared beginning decides: "/a/b/c" is inside "/a/b", "/a/bc"
  // is not.
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::FILE* open_text_for_writing(const std::string& path) { return std::fopen(path.c_str(), "w"); }

std::string own_folder() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  // readlink writes no terminator, so the string is built from the returned length.
  std::string self(buffer, static_cast<std::size_t>(length));
  return self.substr(0, self.find_last_of('/'));
}

std::string program_file_name(const std::string& base) { return base; }

bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 std::string& error) {
  int pipe_fds[2];
  // Close-on-exec, so that no other child holds this pipe open: each sees
  // only its own output pipe, as standard output and standard error.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = reason(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copy, so descriptors 1 and 2 survive the exec while the
  // original pipe ends do not.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or the pipe would never report its end and
  // wait_for_child could not notice that the child finished.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    error = reason(spawned);
    return false;
  }
  child.process = pid;
  child.output = pipe_fds[0];
  child.running = true;
  child.exit_code = 0;
  child.signal = 0;
  child.printed.clear();
  return true;
}

namespace {

// Reaps a child whose output pipe has closed: it is ending.
void reap(Child& child) {
  int status = 0;
  while (waitpid(static_cast<pid_t>(child.process), &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 9 gets exit code 137 and signal 9.
  child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
  child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  child.running = false;
  child.process = -1;
}

}  // namespace

int wait_for_child(std::vector<Child>& children, int timeout_ms) {
  // Built once: the function returns as soon as one child ends, so the set cannot change during
  // the loop. owners maps a place in polled back to the index in children.
  std::vector<pollfd> polled;
  std::vector<int> owners;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!children[i].running) continue;
    polled.push_back(pollfd{static_cast<int>(children[i].output), POLLIN, 0});
    owners.push_back(static_cast<int>(i));
  }
  if (polled.empty()) return -1;
  const double deadline = monotonic_seconds() + timeout_ms / 1000.0;
  for (;;) {
    const int left = static_cast<int>((deadline - monotonic_seconds()) * 1000.0);
    const int ready = poll(polled.data(), polled.size(), left > 0 ? left : 0);
    if (ready < 0 && (errno != EINTR || interrupted())) return -1;
    for (std::size_t p = 0; ready > 0 && p < polled.size(); ++p) {
      if (polled[p].revents == 0) continue;
      Child& child = children[static_cast<std::size_t>(owners[p])];
      char buffer[4096];
      // One read for a ready pipe in each pass. Text left over keeps the pipe ready, so the next
      // poll returns at once, and a result of 0 comes only after everything written has been read.
      const ssize_t got = read(polled[p].fd, buffer, sizeof buffer);
      if (got > 0) {
        child.printed.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      close(polled[p].fd);
      child.output = -1;
      reap(child);
      return owners[p];
    }
    // Tested after the poll, so even a timeout of 0 looks at the pipes once.
    if (left <= 0) return -1;
  }
}

int processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int terminal_width() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void prepare_console() {}
void restore_console() {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

namespace {
volatile sig_atomic_t interrupt_seen = 0;
void note_interrupt(int) { interrupt_seen = 1; }
}  // namespace

void catch_interrupts() {
  struct sigaction action{};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a poll in progress returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return interrupt_seen != 0; }

double monotonic_seconds() {
  // Setting the wall clock does not move this one, so the deadline in wait_for_child holds.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kestro::process
