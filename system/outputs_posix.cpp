// Output files on POSIX systems: a temporary file made with O_EXCL beside
// the target, rename() into place; devices and FIFOs opened without
// blocking and streamed to.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "system/outputs.h"
#include "system/outputs_platform.h"

namespace kestro::system {
namespace {

// The signals whose default action ends the process, leaving a temporary
// file behind unless the handler removes it first.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The outputs the handler looks at: a run has two.
constexpr int max_outputs = 4;
StagedOutput* volatile registered[max_outputs];
volatile sig_atomic_t registered_count = 0;

// Async-signal-safe: unlink and raise only. The handler was reset to the
// default on entry (SA_RESETHAND), so the signal raised again ends the
// process as it would have ended without the handler.
void remove_temporaries(int signal_number) {
  for (int i = 0; i < registered_count; ++i) {
    StagedOutput* output = registered[i];
    if (output != nullptr && output->pending != 0) unlink(output->temporary);
  }
  raise(signal_number);
}

// Handles the signals that the process does not ignore (nohup, a parent
// that ignores SIGPIPE or SIGXFSZ) and has no handler of its own for.
void catch_ending_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signal_number : ending_signals) {
    struct sigaction previous{};
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    struct sigaction action{};
    action.sa_handler = remove_temporaries;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
  }
}

void register_output(StagedOutput& output) {
  for (int i = 0; i < registered_count; ++i) {
    if (registered[i] == &output) return;
  }
  if (registered_count < max_outputs) {
    registered[registered_count] = &output;
    registered_count = registered_count + 1;
  }
}

std::FILE* stream_over(int fd) {
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

// A device or pipe: opened as it is, never created or emptied. A FIFO that
// no one reads gives ENXIO at once instead of waiting for a reader.
bool open_streamed(const char* path, StagedOutput& output) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  output.file = stream_over(fd);
  if (output.file == nullptr) return false;
  output.way = OutputWay::streamed;
  return true;
}

// Creates the temporary file: the name is set and marked pending before the
// file exists, so a signal in between removes whatever came to be.
int create_temporary(StagedOutput& output) {
  bool short_form = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!name_temporary(output, short_form)) return -1;
    output.pending = 1;
    const int fd = open(output.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    output.pending = 0;
    if (errno == ENAMETOOLONG && !short_form) {
      short_form = true;
    } else if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

bool open_output(const char* path, StagedOutput& output) {
  reset_output(output);
  struct stat status;
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    return !S_ISDIR(status.st_mode) && open_streamed(path, output);
  }

  static FullName target;  // one output opened at a time
  if (!write_target(path, target) || std::strlen(target.text) >= sizeof output.target) return false;
  std::strcpy(output.target, target.text);
  // An existing file must be one this process may write; one without any
  // write permission is refused to root too, as on Windows, since the rename
  // would replace it whatever its mode.
  const bool exists = stat(output.target, &status) == 0;
  if (exists && (!S_ISREG(status.st_mode) || (status.st_mode & 0222) == 0 ||
                 faccessat(AT_FDCWD, output.target, W_OK, AT_EACCESS) != 0)) {
    return false;
  }
  catch_ending_signals();
  register_output(output);
  const int fd = create_temporary(output);
  if (fd < 0) return false;
  if (exists) {
    // The new file takes the old one's owner (where this process may give
    // it) and mode; a new file has 0666 less the umask, as open gives it.
    // An owner not this process's to give leaves the file the writer's own.
    if ((status.st_uid != geteuid() || status.st_gid != getegid()) && fchown(fd, status.st_uid, status.st_gid) != 0) {
      errno = 0;
    }
    output.kept_mode = status.st_mode & 07777;
    fchmod(fd, output.kept_mode);
  }
  output.replaces = exists;
  return stage_on(output, stream_over(fd));
}

namespace platform {

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

// A device or pipe without a disk under it gives EINVAL: nothing to sync.
bool sync_to_disk(std::FILE* file) { return fsync(fileno(file)) == 0 || errno == EINVAL; }

namespace {
void hold_ending_signals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : ending_signals) sigaddset(&set, signal_number);
  sigprocmask(how, &set, nullptr);
}
}  // namespace

void hold_ending() { hold_ending_signals(SIG_BLOCK); }
void release_ending() { hold_ending_signals(SIG_UNBLOCK); }

bool put_in_place(StagedOutput& output) { return std::rename(output.temporary, output.target) == 0; }

void remove_temporary(const StagedOutput& output) { unlink(output.temporary); }

}  // namespace platform

}  // namespace kestro::system
