// Processes on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "system/processes.h"
#include "system/processes_platform.h"

// Starts children with posix_spawnp and follows each by the pipe that carries its output.
// start_child wires up the child's descriptors and keeps the read end. wait_for_child polls those
// read ends, gathers the text and takes end of file as the sign to reap. A child without a pipe is
// waited for by waitpid in wait_on_child. Both routes, and kill_child, finish in reap, which fills
// in the exit code and clears running. The interrupt flag set by the signal handler cuts a poll
// short.
extern char** environ;

namespace kestro::system {

std::string own_folder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  std::string self(buffer, static_cast<std::size_t>(length));
  return self.substr(0, self.find_last_of('/'));
}

std::string program_file_name(const std::string& base) { return base; }

namespace {

// Sends a child's standard output or error where the setup says.
void direct(posix_spawn_file_actions_t& actions, int stream, Output where, int pipe_write_end,
            const std::string& file) {
  switch (where) {
    case Output::captured: posix_spawn_file_actions_adddup2(&actions, pipe_write_end, stream); break;
    case Output::discarded: posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0); break;
    case Output::to_file:
      posix_spawn_file_actions_addopen(&actions, stream, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    // No action is needed: the spawned child keeps this process's descriptor.
    case Output::inherited: break;
  }
}

// Reaps a child whose output pipe has closed, or that was never given one;
// with WNOHANG false while it still runs.
bool reap(Child& child, int options = 0) {
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(static_cast<pid_t>(child.process), &status, options)) < 0 && errno == EINTR) {
  }
  if (ended == 0) return false;
  // An exit with 3 gives exit_code 3 and signal 0; an end by SIGKILL (9) gives 137 and signal 9.
  child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
  child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  child.running = false;
  child.process = -1;
  return true;
}

void close_output(Child& child) {
  if (child.output >= 0) close(static_cast<int>(child.output));
  child.output = -1;
}

// The first descriptor a child gets a given folder on.
constexpr int first_given_descriptor = 3;

// The result is false in every case, so a caller can return it directly. The code is passed in
// because later calls may change errno.
bool failed(Reason& reason, int code) {
  reason.text = std::strerror(code);
  reason.not_found = code == ENOENT;
  reason.no_free_descriptor = code == EMFILE || code == ENFILE;
  return false;
}

}  // namespace

// The order of given_folders decides the numbers: the first folder added gives "/dev/fd/3/NAME",
// the second "/dev/fd/4/NAME". The name holds in a child started with this setup, where
// start_child puts the folders on those descriptors.
std::string name_in_given_folder(ChildSetup& setup, const OpenFolder& folder, const std::string& name) {
  setup.given_folders.push_back(folder);
  return "/dev/fd/" + std::to_string(first_given_descriptor + static_cast<int>(setup.given_folders.size()) - 1) +
         "/" + name;
}

bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 std::string& error, const ChildSetup& setup) {
  Reason reason;
  const bool started = start_child(program, arguments, child, reason, setup);
  if (!started) error = reason.text;
  return started;
}

// On failure the child record is left untouched, and the descriptors opened here are closed again.
bool start_child(const std::string& program, const std::vector<std::string>& arguments, Child& child,
                 Reason& reason, const ChildSetup& setup) {
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec, so that no other child holds this pipe open: each sees
  // only its own output pipe.
  const bool captures = setup.output == Output::captured || setup.errors == Output::captured;
  if (captures && pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(reason, errno);
  // The given folders, first copied above the numbers they go to, so that
  // no copy overwrites a folder still to be handed on.
  const int given = static_cast<int>(setup.given_folders.size());
  std::vector<int> copies;
  for (const OpenFolder& folder : setup.given_folders) {
    const int copy = fcntl(static_cast<int>(folder.descriptor), F_DUPFD_CLOEXEC, first_given_descriptor + given);
    if (copy < 0) {
      // Saved first, since the close calls below may overwrite errno.
      const int code = errno;
      for (int fd : copies) close(fd);
      if (captures) close(pipe_fds[0]), close(pipe_fds[1]);
      return failed(reason, code);
    }
    copies.push_back(copy);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The actions run in the order added. The streams come before the given folders because the
  // pipe's write end may itself be number 3, which the first folder's copy would replace.
  direct(actions, STDOUT_FILENO, setup.output, pipe_fds[1], setup.errors_file);
  direct(actions, STDERR_FILENO, setup.errors, pipe_fds[1], setup.errors_file);
  for (int i = 0; i < given; ++i) {
    // dup2 clears close-on-exec on the new number, so the child keeps the folder there while the
    // higher copy closes at exec.
    posix_spawn_file_actions_adddup2(&actions, copies[static_cast<std::size_t>(i)], first_given_descriptor + i);
  }
  // Added after the opens, so a relative errors_file is taken from this process's current
  // directory, not from the child's folder.
  if (!setup.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.folder.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : copies) close(fd);
  // While this process held the write end, the read end could not reach end of file and the
  // child's end would go unnoticed.
  if (captures) close(pipe_fds[1]);
  if (spawned != 0) {
    if (captures) close(pipe_fds[0]);
    // posix_spawnp returns its error number rather than setting errno.
    return failed(reason, spawned);
  }
  // With nothing captured the read end is still -1, which sends wait_on_child to waitpid.
  child_started(child, pid, pipe_fds[0]);
  return true;
}

int wait_for_child(std::vector<Child>& children, int timeout_ms) {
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
    // With no time left this still polls once without waiting, so a timeout of 0 collects what is
    // ready.
    const int ready = poll(polled.data(), polled.size(), left > 0 ? left : 0);
    if (ready < 0 && (errno != EINTR || interrupted())) return -1;
    for (std::size_t p = 0; ready > 0 && p < polled.size(); ++p) {
      if (polled[p].revents == 0) continue;
      Child& child = children[static_cast<std::size_t>(owners[p])];
      char buffer[4096];
      // One read per ready pipe: anything beyond 4096 bytes makes the next poll return at once,
      // and no child's output holds up the others.
      const ssize_t got = read(polled[p].fd, buffer, sizeof buffer);
      if (got > 0) {
        child.printed.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // End of file, or a read error: the pipe is closed before reap waits for the exit status.
      close_output(child);
      reap(child);
      return owners[p];
    }
    if (left <= 0) return -1;
  }
}

namespace platform {

void kill_child(Child& child) {
  // SIGKILL cannot be caught or ignored, so the blocking reap below gets its answer.
  kill(static_cast<pid_t>(child.process), SIGKILL);
  close_output(child);
  reap(child);
}

void wait_on_child(std::vector<Child>& children, int timeout_ms, bool deadline) {
  Child& child = children[0];
  if (child.output >= 0) {
    wait_for_child(children, timeout_ms);
  } else if (!reap(child, deadline ? WNOHANG : 0)) {
    // Nothing to read: wait for the end itself, at once when there is no deadline.
    usleep(1000);
  }
}

}  // namespace platform

int processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

namespace {
// A type that a signal handler may write; volatile makes interrupted() read it afresh.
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
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kestro::system
