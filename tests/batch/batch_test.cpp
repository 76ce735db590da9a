// kestro-batch as an archivist meets it: the real program on small nested
// trees of good, malformed and refused modules, the kestro binary beside it
// doing every conversion. Each run checks the exit code, the log's lines,
// the summary, the files under TARGET against kestro's own output, and that
// SOURCE is left exactly as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

struct BatchRun {
  int exit_code = -1;
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // standard output and standard error together
};

struct RunSettings {
  bool terminal = false;      // under a pseudo-terminal
  unsigned short columns = 80;
  bool as_nobody = false;     // drop root, so that a folder of mode 000 is unreadable
  std::vector<std::string> program = {KESTRO_BATCH_BINARY};  // its words: a launcher, then the program
  std::string directory;      // where it runs; empty: here
  std::string interrupt_at;   // a signal once its output holds this: SIGINT to kestro-batch alone, by default
  int interrupt_signal = SIGINT;
  bool interrupt_group = false;  // to kestro-batch and the kestro runs it started, as Ctrl+C on a terminal
  int open_files = 0;            // the descriptor limit it runs with (ulimit -n); 0: as it is
};

// Runs kestro-batch with `arguments`, its output captured through a pipe or a
// pseudo-terminal; killed after 60 seconds.
BatchRun run_batch(const std::vector<std::string>& arguments, RunSettings settings = {}) {
  std::vector<std::string> argv_text = settings.program;
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  int reader = -1;
  pid_t child;
  if (settings.terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = settings.columns;
    // A pseudo-terminal by hand (forkpty's peer ioctl is unknown to valgrind).
    reader = posix_openpt(O_RDWR | O_NOCTTY);
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) throw std::runtime_error("pty");
    const std::string terminal_name = ptsname(reader);
    child = fork();
    if (child == 0) {
      setsid();  // the terminal becomes the child's own
      const int terminal = open(terminal_name.c_str(), O_RDWR);
      if (terminal < 0) _exit(126);
      ioctl(terminal, TIOCSWINSZ, &size);
      dup2(terminal, STDIN_FILENO);
      dup2(terminal, STDOUT_FILENO);
      dup2(terminal, STDERR_FILENO);
      close(terminal);
      close(reader);
    }
  } else {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    child = fork();
    if (child == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
    } else {
      close(fds[1]);
      reader = fds[0];
    }
  }
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (settings.interrupt_group && !settings.terminal) setpgid(0, 0);
    if (settings.open_files > 0) {
      // The soft limit, as ulimit -Sn sets it (valgrind lets no one change the hard one).
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(settings.open_files);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (settings.as_nobody && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    if (!settings.directory.empty() && chdir(settings.directory.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  BatchRun result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      break;
    }
    pollfd polled{reader, POLLIN, 0};
    if (poll(&polled, 1, 200) <= 0) continue;
    const ssize_t got = read(reader, buffer, sizeof buffer);
    if (got <= 0) break;  // a pseudo-terminal reads EIO once the child has gone
    result.output.append(buffer, static_cast<std::size_t>(got));
    if (!settings.interrupt_at.empty() && result.output.find(settings.interrupt_at) != std::string::npos) {
      kill(settings.interrupt_group ? -child : child, settings.interrupt_signal);
      settings.interrupt_at.clear();
    }
  }
  close(reader);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything under a folder, links not followed: each path with its kind and
// bytes (or link target).
std::map<std::string, std::string> snapshot(const fs::path& root, const std::string& leave_out = "") {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (!leave_out.empty() && relative.rfind(leave_out, 0) == 0) continue;
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      seen[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      seen[relative] = "file " + read_text(it->path());
    } else {
      seen[relative] = fs::is_directory(status) ? "folder" : "other";
    }
  }
  return seen;
}

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

Bytes good_module(const std::string& title) {
  return Pt3Builder().title(title).tempo(3).positions({0, 0}).pattern(0, "D2 CC 5D 00", "D0 00", "D0 00").build();
}

// The IT module (and report) that kestro itself writes for `module`.
struct Direct {
  Bytes it, text;
};
Direct convert_directly(const Bytes& module, const std::vector<std::string>& options = {}) {
  ScratchDir dir;
  write_file(dir / "in.pt3", module);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"in.pt3", "out.it", "out.txt"});
  const RunResult run = run_kestro(arguments, dir.path());
  if (run.exit_code != 0) throw std::runtime_error("kestro refused a good module: " + run.output);
  return {read_file(dir / "out.it"), read_file(dir / "out.txt")};
}

// The common tree: good modules at three depths (one with a Cyrillic name and
// the extension in capitals, one whose name needs escapes in the log, one
// named ".pt3" alone), two malformed ones, a pipe that kestro refuses to read,
// three names that would make one IT module (their base names differ in case
// only), a link back to SOURCE itself, one out of it and one that leads nowhere.
struct Tree {
  ScratchDir dir;
  fs::path source = dir / "source";
  fs::path outside = dir / "elsewhere";
  std::map<std::string, Bytes> good;  // relative path -> module

  Tree() {
    fs::create_directories(source / "Мелодии" / "deep");
    fs::create_directories(outside);
    add_good("song.pt3", "song");
    add_good(".pt3", "no name");
    add_good("Мелодии/Песня.PT3", "Песня");
    add_good("tab\there.pt3", "tab");
    add_good("bad\xff.pt3", "byte");
    add_good("Twice.pt3", "twice capital");
    write_file(source / "twice.PT3", good_module("twice upper"));
    write_file(source / "twice.pt3", good_module("twice lower"));
    write_file(source / "broken.pt3", Bytes(300, 0));
    write_file(source / "Мелодии/deep/short.Pt3", Bytes(100, 0));
    write_file(source / "Мелодии/deep/notes.txt", Bytes(10, 'x'));
    mkfifo((source / "pipe.pt3").c_str(), 0644);
    write_file(outside / "far.pt3", good_module("far"));
    fs::create_directory_symlink(outside, source / "outside");
    fs::create_directory_symlink(".", source / "loop");
    fs::create_symlink("nowhere.pt3", source / "gone.pt3");
  }
  void add_good(const std::string& relative, const std::string& title) {
    good[relative] = good_module(title);
    write_file(source / relative, good[relative]);
  }
};

// A log as written: its lines, and the summary line that ends a run that
// was not killed (empty when there is none).
struct LogText {
  std::vector<std::string> lines;
  std::string summary;
};
LogText read_log(const fs::path& path) {
  LogText log;
  log.lines = lines_of(read_text(path));
  if (!log.lines.empty() && log.lines.back().find('\t') == std::string::npos) {
    log.summary = log.lines.back();
    log.lines.pop_back();
  }
  return log;
}
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The walk's own lines come first, in the order of the walk; then a line a
// module, as each ends (so in the order of the walk with one job).
std::string expected_log(const fs::path& source) {
  return "gone.pt3\t-\tlink that leads nowhere\n"
         "loop\t-\tthe same folder as ., walked once\n"
         "outside\t-\tlink out of SOURCE, not followed\n"
         "twice.PT3\t-\tnot converted: twice.it is written from Twice.pt3\n"
         "twice.pt3\t-\tnot converted: twice.it is written from Twice.pt3\n"
         ".pt3\t0\tOK\n"
         "Twice.pt3\t0\tOK\n"
         "bad\\xFF.pt3\t0\tOK\n"
         "broken.pt3\t1\tIncorrect pt3-file!\n"
         "pipe.pt3\t1\tCan't open file \"" + (source / "pipe.pt3").string() + "\" for read!\n"
         "song.pt3\t0\tOK\n"
         "tab\\x09here.pt3\t0\tOK\n"
         "Мелодии/deep/short.Pt3\t1\tIncorrect pt3-file!\n"
         "Мелодии/Песня.PT3\t0\tOK\n"
         "Converted 6 of 9 modules, refused 3, not converted 2, left alone 3.\n";
}

std::string without_extension(const std::string& relative) { return relative.substr(0, relative.size() - 4); }

TEST(Batch, NestedTreeOfGoodBadAndRefusedModules) {
  Tree tree;
  const auto before = snapshot(tree.source);
  const fs::path target = tree.dir / "target";
  const BatchRun run = run_batch({"--report", "--jobs", "3", tree.source.string(), target.string()});

  EXPECT_EQ(run.exit_code, 1) << run.output;
  // Three at a time: the modules' lines in the order they ended.
  const LogText log = read_log(target / "kestro-batch.log");
  const std::vector<std::string> expected = lines_of(expected_log(tree.source));
  EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + 5),
            std::vector<std::string>(expected.begin(), expected.begin() + 5));
  EXPECT_EQ(sorted(log.lines), sorted(std::vector<std::string>(expected.begin(), expected.end() - 1)));
  EXPECT_EQ(log.summary, expected.back());
  // Refusals most frequent first; "Log:" once the log is whole.
  EXPECT_NE(run.output.find("Converted 6 of 9 modules in "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Refused 3:\n"
                            "       2  Incorrect pt3-file!\n"
                            "       1  Can't open file \"\u2026\" for read!\n"
                            "Not converted (see the log): 2\n"
                            "Left alone (see the log): 3\n"
                            "Log: " + (target / "kestro-batch.log").string() + "\n"),
            std::string::npos)
      << run.output;

  // Every byte is kestro's own, IT module and report alike.
  std::vector<std::string> expected_files = {"kestro-batch.log"};
  for (const auto& [relative, module] : tree.good) {
    const Direct direct = convert_directly(module);
    EXPECT_EQ(read_file(target / (without_extension(relative) + ".it")), direct.it) << relative;
    EXPECT_EQ(read_file(target / (without_extension(relative) + ".txt")), direct.text) << relative;
    expected_files.push_back(without_extension(relative) + ".it");
    expected_files.push_back(without_extension(relative) + ".txt");
  }
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(files_under(target), expected_files);
  EXPECT_EQ(snapshot(tree.source), before);

  // One job at a time: the modules in the order of the walk.
  const fs::path serial = tree.dir / "serial";
  EXPECT_EQ(run_batch({"-j1", tree.source.string(), serial.string()}).exit_code, 1);
  EXPECT_EQ(read_text(serial / "kestro-batch.log"), expected_log(tree.source));
}

TEST(Batch, TargetInsideSourceIsLeftOutOfTheWalk) {
  Tree tree;
  const auto before = snapshot(tree.source);
  const fs::path target = tree.source / "converted";
  for (int round = 0; round < 2; ++round) {  // the second round finds the first one's files there
    const BatchRun run = run_batch({"-j1", tree.source.string(), target.string()});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(read_text(target / "kestro-batch.log"), expected_log(tree.source)) << "round " << round;
  }
  EXPECT_EQ(snapshot(tree.source, "converted"), before);
}

TEST(Batch, EveryModuleConvertedWithKestroOptionsPassedThrough) {
  ScratchDir dir;
  const std::string volumes = "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";
  const Bytes first = good_module("first"), second = good_module("second");
  fs::create_directories(dir / "in/a/b");
  write_file(dir / "in/first.pt3", first);
  write_file(dir / "in/a/b/second.pt3", second);

  const BatchRun run = run_batch({"-j1", volumes, (dir / "in").string(), (dir / "out/new").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(read_text(dir / "out/new/kestro-batch.log"),
            "a/b/second.pt3\t0\tOK\nfirst.pt3\t0\tOK\nConverted 2 of 2 modules.\n");
  EXPECT_NE(run.output.find("Converted 2 of 2 modules"), std::string::npos) << run.output;
  EXPECT_EQ(read_file(dir / "out/new/first.it"), convert_directly(first, {volumes}).it);
  EXPECT_EQ(read_file(dir / "out/new/a/b/second.it"), convert_directly(second, {volumes}).it);
  EXPECT_NE(read_file(dir / "out/new/first.it"), convert_directly(first).it);  // the option did something
  EXPECT_FALSE(fs::exists(dir / "out/new/first.txt"));

  // Both options, in kestro's other order.
  const BatchRun chip = run_batch({"/s", volumes, (dir / "in").string(), (dir / "out/chip").string()});
  EXPECT_EQ(chip.exit_code, 0) << chip.output;
  EXPECT_EQ(read_file(dir / "out/chip/first.it"), convert_directly(first, {"/s", volumes}).it);

  // No module at all is no failure.
  fs::create_directories(dir / "empty");
  const BatchRun empty = run_batch({(dir / "empty").string(), (dir / "out/empty").string()});
  EXPECT_EQ(empty.exit_code, 0) << empty.output;
  EXPECT_NE(empty.output.find("Converted 0 of 0 modules.\n"), std::string::npos) << empty.output;
  EXPECT_EQ(read_text(dir / "out/empty/kestro-batch.log"), "Converted 0 of 0 modules.\n");
}

TEST(Batch, UnreadableFolderIsLoggedAndTheRunGoesOn) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // room for the unprivileged run
  fs::create_directories(dir / "in/locked");
  fs::create_directories(dir / "in/open");
  write_file(dir / "in/locked/hidden.pt3", good_module("hidden"));
  write_file(dir / "in/open/song.pt3", good_module("song"));
  fs::permissions(dir / "in/locked", fs::perms::none);

  RunSettings settings;
  settings.as_nobody = true;
  const BatchRun run = run_batch({(dir / "in").string(), (dir / "out").string()}, settings);
  fs::permissions(dir / "in/locked", fs::perms::owner_all);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(read_text(dir / "out/kestro-batch.log"),
            "locked\t-\tcan't read folder: Permission denied\nopen/song.pt3\t0\tOK\n"
            "Converted 1 of 1 modules, not converted 1.\n");
  EXPECT_NE(run.output.find("Converted 1 of 1 modules"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Not converted (see the log): 1\n"), std::string::npos) << run.output;
}

// Modules named so that the log's lines sort in the order of the walk.
fs::path many_modules(const ScratchDir& dir, int count, const Bytes& module) {
  fs::create_directories(dir / "in");
  for (int i = 0; i < count; ++i) write_file(dir / "in" / ("song" + std::to_string(1000 + i) + ".pt3"), module);
  return dir / "in";
}

bool has_temporary_file(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".tmp") return true;
  }
  return false;
}

// Ctrl+C to kestro-batch alone lets the running conversions end; Ctrl+C to
// the whole run (as a terminal sends it) stops them too, and they are not
// refusals; kill -9 leaves every line written so far. Every module converted
// is kestro's own bytes, and no temporary file is left.
TEST(Batch, InterruptedOrKilledRunKeepsEveryLineSoFar) {
  constexpr int count = 300;
  const struct {
    const char* name;
    int signal;
    bool group;
    const char* jobs;
  } cases[] = {
      {"Ctrl+C to kestro-batch", SIGINT, false, "1"},
      {"Ctrl+C to the whole run", SIGINT, true, "4"},
      {"kill -9", SIGKILL, false, "1"},
  };
  const Bytes module = good_module("many");
  const Bytes expected_it = convert_directly(module).it;
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path in = many_modules(dir, count, module);
    RunSettings settings;
    settings.interrupt_at = "[2/300] ";
    settings.interrupt_signal = c.signal;
    settings.interrupt_group = c.group;
    const BatchRun run = run_batch({"--jobs", c.jobs, in.string(), (dir / "out").string()}, settings);

    const std::string text = read_text(dir / "out/kestro-batch.log");
    ASSERT_FALSE(text.empty()) << c.name;
    EXPECT_EQ(text.back(), '\n') << c.name << ": every line whole";
    const LogText log = read_log(dir / "out/kestro-batch.log");
    std::size_t converted = 0;
    for (const std::string& line : log.lines) {
      if (line.ends_with("\t0\tOK")) {
        const std::string name = line.substr(0, line.find('\t'));
        EXPECT_EQ(read_file(dir / "out" / (without_extension(name) + ".it")), expected_it) << c.name << ": " << name;
        ++converted;
      } else {
        EXPECT_TRUE(line.ends_with("\t-\tnot converted (interrupted)")) << c.name << ": " << line;
      }
    }
    EXPECT_GE(converted, 2u) << c.name;
    EXPECT_LT(converted, static_cast<std::size_t>(count)) << c.name;
    if (c.signal == SIGKILL) {
      EXPECT_EQ(run.signal, SIGKILL) << c.name;
      EXPECT_EQ(log.summary, "") << c.name;
      EXPECT_EQ(log.lines.size(), converted) << c.name;
    } else {
      // Every module has its line; the progress never jumps to the total.
      EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.output;
      EXPECT_EQ(log.lines.size(), static_cast<std::size_t>(count)) << c.name;
      EXPECT_EQ(log.summary, "Converted " + std::to_string(converted) + " of " + std::to_string(converted) +
                                 " modules, not converted " + std::to_string(count - converted) + ", interrupted.")
          << c.name;
      EXPECT_NE(run.output.find("Interrupted: the modules not started are listed in the log.\n"), std::string::npos)
          << run.output;
      EXPECT_EQ(run.output.find("Refused"), std::string::npos) << c.name << ": " << run.output;
      EXPECT_EQ(run.output.find("[300/300]"), std::string::npos) << c.name << ": " << run.output;
    }
    // A kestro that outlives a killed kestro-batch ends at its next line of output.
    for (int wait = 0; wait < 50 && has_temporary_file(dir / "out"); ++wait) usleep(100000);
    EXPECT_FALSE(has_temporary_file(dir / "out")) << c.name;
  }
}

// With 40 descriptors and 1024 jobs, modules wait for a free descriptor
// rather than fail: every one is converted.
TEST(Batch, FewFreeDescriptorsMakeModulesWaitNotFail) {
  ScratchDir dir;
  constexpr int count = 80;
  const fs::path in = many_modules(dir, count, good_module("few"));
  RunSettings settings;
  settings.open_files = 40;
  const BatchRun run = run_batch({"--jobs", "1024", in.string(), (dir / "out").string()}, settings);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("Too many open files"), std::string::npos) << run.output;
  const LogText log = read_log(dir / "out/kestro-batch.log");
  EXPECT_EQ(log.lines.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(log.summary, "Converted 80 of 80 modules.");
}

// Folders deeper than a name can be written out (PATH_MAX, 4096 bytes), made
// and read one part at a time.
struct DeepFolder {
  static constexpr int levels = 24;
  static std::string part(int level) { return std::string(200, static_cast<char>('a' + level % 26)); }
  static std::string relative() {
    std::string path;
    for (int level = 0; level < levels; ++level) path += (level ? "/" : "") + part(level);
    return path;
  }
  // Opens (or with `make`, makes) the deep folder below `root`.
  static int open(const fs::path& root, bool make) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && fd >= 0; ++level) {
      if (make) mkdirat(fd, part(level).c_str(), 0777);
      const int next = openat(fd, part(level).c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    return fd;
  }
  static void write(int folder, const std::string& name, const Bytes& bytes) {
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  static Bytes read(int folder, const std::string& name) {
    const int fd = openat(folder, name.c_str(), O_RDONLY);
    if (fd < 0) return {};
    Bytes bytes;
    unsigned char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    close(fd);
    return bytes;
  }
  // What std::filesystem cannot remove: the deep parts, from the bottom up.
  static void remove(int parent, const std::string& name) {
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
      DIR* listing = fdopendir(dup(fd));
      std::vector<std::string> names;
      while (const dirent* entry = readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
      }
      closedir(listing);
      for (const std::string& below : names) {
        if (unlinkat(fd, below.c_str(), 0) != 0) remove(fd, below);
      }
      close(fd);
    }
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
};

TEST(Batch, FoldersOfAnyDepthAreWalkedAndConverted) {
  ScratchDir dir;
  const Bytes module = good_module("deep");
  fs::create_directories(dir / "in");
  const int source = DeepFolder::open(dir / "in", true);
  ASSERT_GE(source, 0);
  DeepFolder::write(source, "song.pt3", module);
  DeepFolder::write(source, "broken.pt3", Bytes(300, 0));
  mkfifo((dir / "in/pipe.pt3").c_str(), 0644);
  ASSERT_EQ(mkfifoat(source, "pipe.pt3", 0644), 0);
  close(source);
  const std::string deep = DeepFolder::relative();
  ASSERT_GT((dir / "in" / deep).string().size(), 4096u);

  const BatchRun run = run_batch({"-j1", "--report", (dir / "in").string(), (dir / "out").string()});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  // kestro's messages name the files as typed, however they were handed to it.
  EXPECT_EQ(read_text(dir / "out/kestro-batch.log"),
            deep + "/broken.pt3\t1\tIncorrect pt3-file!\n" +
            deep + "/pipe.pt3\t1\tCan't open file \"" + (dir / "in" / deep / "pipe.pt3").string() + "\" for read!\n" +
            deep + "/song.pt3\t0\tOK\n" +
            "pipe.pt3\t1\tCan't open file \"" + (dir / "in/pipe.pt3").string() + "\" for read!\n" +
            "Converted 1 of 4 modules, refused 3.\n");
  const int target = DeepFolder::open(dir / "out", false);
  ASSERT_GE(target, 0);
  const Direct direct = convert_directly(module);
  EXPECT_EQ(DeepFolder::read(target, "song.it"), direct.it);
  EXPECT_EQ(DeepFolder::read(target, "song.txt"), direct.text);
  EXPECT_EQ(DeepFolder::read(target, "broken.it"), Bytes{});
  close(target);
  for (const char* root : {"in", "out"}) {
    const int fd = ::open((dir / root).c_str(), O_RDONLY | O_DIRECTORY);
    DeepFolder::remove(fd, DeepFolder::part(0));
    close(fd);
  }
}

// Where an output would land inside SOURCE, or would take the log's name,
// the module is logged and nothing is written; a FIFO in TARGET is refused
// at once. SOURCE stays as it was in every case.
struct PlaceCase {
  const char* name;
  std::function<void(const fs::path&)> setup;  // makes the layout in the scratch folder
  std::vector<std::string> arguments;          // "{dir}" stands for the scratch folder
  const char* source;                          // SOURCE, relative to the scratch folder
  int exit_code;
  std::vector<std::string> log;                // its lines in the order of the walk, without the summary
  std::function<void(const fs::path&)> check = nullptr;
};

TEST(Batch, NothingIsWrittenIntoSourceWhateverTargetIs) {
  const Bytes song = good_module("song");
  const auto good = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_file(path, song);
  };
  const std::vector<PlaceCase> cases = {
      {"TARGET holds SOURCE, which has a folder of TARGET's name",
       [&](const fs::path& d) {
         good(d / "t/b/song.pt3");
         good(d / "t/b/b/song.pt3");
         write_file(d / "t/b/song.txt", Bytes(5, 'n'));
       },
       {"--report", "{dir}/t/b", "{dir}/t"}, "t/b", 1,
       {"b/song.pt3\t-\tnot converted: its IT module would be written into SOURCE", "song.pt3\t0\tOK"},
       [&](const fs::path& d) { EXPECT_EQ(read_file(d / "t/song.it"), convert_directly(song).it); }},
      {"a folder in TARGET links into SOURCE",
       [&](const fs::path& d) {
         good(d / "src/a/b/song.pt3");
         fs::create_directories(d / "src/x");
         fs::create_directories(d / "out");
         fs::create_directory_symlink("../src/x", d / "out/a");
       },
       {"{dir}/src", "{dir}/out"}, "src", 1,
       {"a/b/song.pt3\t-\tnot converted: its IT module would be written into SOURCE"}},
      {"outputs in TARGET link into SOURCE",
       [&](const fs::path& d) {
         good(d / "src/one.pt3");
         good(d / "src/two.pt3");
         write_file(d / "src/notes.txt", Bytes(5, 'n'));
         fs::create_directories(d / "out");
         fs::create_symlink("../src/notes.txt", d / "out/one.it");
         fs::create_symlink("../src/notes.txt", d / "out/two.txt");
       },
       {"-j1", "--report", "{dir}/src", "{dir}/out"}, "src", 1,
       {"one.pt3\t-\tnot converted: its IT module would be written into SOURCE",
        "two.pt3\t-\tnot converted: its report would be written into SOURCE"}},
      {"links to music2 lead out of music",
       [&](const fs::path& d) {
         good(d / "music/own.pt3");
         good(d / "music2/x.pt3");
         good(d / "music2/sub/y.pt3");
         fs::create_symlink("own.pt3", d / "music/again.pt3");
         fs::create_symlink((d / "music2/x.pt3").string(), d / "music/x.pt3");
         fs::create_directory_symlink("../music2/sub", d / "music/sub");
       },
       {"-j1", "{dir}/music", "{dir}/out"}, "music", 0,
       {"sub\t-\tlink out of SOURCE, not followed", "x.pt3\t-\tlink out of SOURCE, not followed",
        "again.pt3\t0\tOK", "own.pt3\t0\tOK"}},
      {"a folder of the log's name in SOURCE",
       [&](const fs::path& d) {
         good(d / "src/song.pt3");
         good(d / "src/Kestro-Batch.log/inner.pt3");
       },
       {"{dir}/src", "{dir}/out"}, "src", 1,
       {"Kestro-Batch.log\t-\tnot converted: its folder in TARGET would have the log's name", "song.pt3\t0\tOK"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_regular_file(d / "out/kestro-batch.log")); }},
      {"a FIFO nobody reads, named like an output",
       [&](const fs::path& d) {
         good(d / "src/song.pt3");
         fs::create_directories(d / "out");
         mkfifo((d / "out/song.it").c_str(), 0644);
       },
       {"{dir}/src", "{dir}/out"}, "src", 1,
       {"song.pt3\t1\tCan't open file \"{dir}/out/song.it\" for write!"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "out/song.it")); }},
      {"a file where an output folder must go",
       [&](const fs::path& d) {
         good(d / "src/a/song.pt3");
         fs::create_directories(d / "out");
         write_file(d / "out/a", Bytes(3, 'f'));
       },
       {"{dir}/src", "{dir}/out"}, "src", 1,
       {"a/song.pt3\t-\tcan't create folder {dir}/out/a: File exists"},
       [](const fs::path& d) { EXPECT_EQ(read_file(d / "out/a"), Bytes(3, 'f')); }},
  };
  for (const PlaceCase& c : cases) {
    ScratchDir dir;
    auto filled = [&](std::string text) {
      for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.path().string());
      return text;
    };
    c.setup(dir.path());
    const fs::path source = dir / c.source;
    const auto before = snapshot(source);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(filled(argument));
    const BatchRun run = run_batch(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.output;
    const fs::path target = dir / filled(c.arguments.back()).substr(dir.path().string().size() + 1);
    std::vector<std::string> expected;
    for (const std::string& line : c.log) expected.push_back(filled(line));
    EXPECT_EQ(read_log(target / "kestro-batch.log").lines, expected) << c.name;
    EXPECT_EQ(snapshot(source, "kestro-batch.log"), before) << c.name;
    if (c.check) c.check(dir.path());
  }
}

// A log that cannot be opened stops the run before anything is converted;
// one that cannot be written stops it at the first line. Both end with exit
// code 2 and never say "Log:".
TEST(Batch, LogThatCannotBeWrittenEndsWithExitCode2) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make_log;
    std::string message;
  } cases[] = {
      {"a link to a full device", [](const fs::path& log) { fs::create_symlink("/dev/full", log); },
       "kestro-batch: can't write the log {out}/kestro-batch.log: No space left on device\n"},
      {"a folder in its place", [](const fs::path& log) { fs::create_directories(log); },
       "kestro-batch: can't write the log {out}/kestro-batch.log: Is a directory\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path in = many_modules(dir, 3, good_module("logged"));
    fs::create_directories(dir / "out");
    c.make_log(dir / "out/kestro-batch.log");
    const BatchRun run = run_batch({"-j1", in.string(), (dir / "out").string()});
    EXPECT_EQ(run.exit_code, 2) << c.name << ": " << run.output;
    std::string message = c.message;
    message.replace(message.find("{out}"), 5, (dir / "out").string());
    EXPECT_NE(run.output.find(message), std::string::npos) << c.name << ": " << run.output;
    EXPECT_EQ(run.output.find("Log:"), std::string::npos) << c.name << ": " << run.output;
    EXPECT_LE(files_under(dir / "out").size(), 1u) << c.name << ": the first module at most";
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;  // "{dir}" stands for the scratch folder
  std::string message;                 // a line of standard error
};

TEST(Batch, UsageErrorsEndWithExitCode2AndWriteNothing) {
  const std::vector<UsageCase> cases = {
      {"nothing", {}, "kestro-batch: SOURCE and TARGET are missing"},
      {"source only", {"{dir}/in"}, "kestro-batch: TARGET is missing"},
      {"no job count", {"{dir}/in", "{dir}/out", "--jobs"}, "option --jobs needs a number"},
      {"zero jobs", {"-j", "0", "{dir}/in", "{dir}/out"}, "the number of jobs must be from 1 to 1024, not \"0\""},
      {"jobs not a number", {"--jobs=many", "{dir}/in", "{dir}/out"}, "not \"many\""},
      {"unknown option", {"--fast", "{dir}/in", "{dir}/out"}, "kestro-batch: unknown option --fast"},
      {"stray name", {"{dir}/in", "{dir}/in", "{dir}/out"}, "unexpected argument \"{dir}/in\""},
      {"stray relative name", {"songs", "{dir}/in", "{dir}/out"}, "unexpected argument \"songs\""},
      {"rooted name before SOURCE", {"/music/in", "{dir}/in", "{dir}/out"},
       "unexpected argument \"/music/in\" (only SOURCE and TARGET follow the options)"},
      {"kestro option after TARGET", {"{dir}/in", "{dir}/out", "/s"},
       "kestro-batch: unexpected argument \"/s\" (kestro options go before SOURCE)"},
      {"kestro option between", {"{dir}/in", "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "{dir}/out"},
       "unexpected argument \"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\" (kestro options go before SOURCE)"},
      {"repeated /s", {"/s", "/S", "{dir}/in", "{dir}/out"}, "kestro-batch: kestro option \"/S\" given twice"},
      {"repeated volume table", {"/v0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "/v1,2", "{dir}/in", "{dir}/out"},
       "kestro option \"/v1,2\" given twice"},
      {"short volume table", {"/v1,2", "{dir}/in", "{dir}/out"}, "kestro-batch: incorrect volume table \"/v1,2\""},
      {"volume above 64", {"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,65", "{dir}/in", "{dir}/out"},
       "incorrect volume table \"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,65\""},
      {"source missing", {"{dir}/none", "{dir}/out"}, "kestro-batch: SOURCE {dir}/none is not a folder"},
      {"source a file", {"{dir}/in/song.pt3", "{dir}/out"}, "SOURCE {dir}/in/song.pt3 is not a folder"},
      {"target is source", {"{dir}/in", "{dir}/in/."}, "kestro-batch: TARGET is SOURCE"},
      {"target a file", {"{dir}/in", "{dir}/in/song.pt3"}, "kestro-batch: TARGET {dir}/in/song.pt3 is a file, not a folder"},
      {"target under a file", {"{dir}/in", "{dir}/in/song.pt3/out"}, "kestro-batch: can't create TARGET"},
  };
  for (const UsageCase& usage : cases) {
    ScratchDir dir;
    fs::create_directories(dir / "in");
    write_file(dir / "in/song.pt3", good_module("song"));
    const auto before = snapshot(dir.path());
    auto filled = [&](std::string text) {
      for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.path().string());
      return text;
    };
    std::vector<std::string> arguments;
    for (const std::string& argument : usage.arguments) arguments.push_back(filled(argument));
    const BatchRun run = run_batch(arguments);
    EXPECT_EQ(run.exit_code, 2) << usage.name;
    EXPECT_NE(run.output.find(filled(usage.message)), std::string::npos) << usage.name << ": " << run.output;
    EXPECT_EQ(snapshot(dir.path()), before) << usage.name;
  }
  const BatchRun help = run_batch({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output, batch::usage_text);
}

// Two modules, one refused, for the console's two forms.
struct SmallTree {
  ScratchDir dir;
  SmallTree() {
    fs::create_directories(dir / "in/a folder with a long name that a narrow terminal cannot show whole");
    write_file(dir / "in/a folder with a long name that a narrow terminal cannot show whole/song.pt3",
               good_module("song"));
    write_file(dir / "in/broken.pt3", Bytes(300, 0));
  }
  std::vector<std::string> arguments() const { return {(dir / "in").string(), (dir / "out").string()}; }
};

TEST(Batch, TerminalShowsOneRedrawnProgressLineAndTheRefusals) {
  SmallTree tree;
  RunSettings settings;
  settings.terminal = true;
  settings.columns = 50;
  const BatchRun run = run_batch(tree.arguments(), settings);
  EXPECT_EQ(run.exit_code, 1);
  // The terminal turns "\n" into "\r\n".
  const std::string& out = run.output;
  // At least one drawing: done/total, refused so far, time left, the module started last.
  EXPECT_TRUE(std::regex_search(out, std::regex("\r\\[[0-2]/2\\] [01] refused, ([0-9]+:[0-9]{2}|--:--) left  ")))
      << out;
  // The refusal on a line of its own, the progress line cleared first when it was drawn.
  EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n|\r\x1b\\[K)broken\\.pt3: Incorrect pt3-file!\r\n"))) << out;
  EXPECT_EQ(out.find("song.pt3: OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Converted 1 of 2 modules in "), std::string::npos) << out;
  // Each drawing of the line fits the 50 columns, the file name cut from the left.
  for (std::size_t at = 0; (at = out.find("\r[", at)) != std::string::npos; ++at) {
    const std::size_t end = out.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(at + 1, end - at - 1);
    std::size_t width = 0;
    for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(width, 49u) << line;
    if (line.find("song.pt3") != std::string::npos) {
      EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
    }
  }
}

TEST(Batch, WithoutTerminalEachModuleIsOnePlainLine) {
  SmallTree tree;
  const BatchRun run = run_batch(tree.arguments());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  const std::vector<std::string> lines = lines_of(run.output);
  ASSERT_GE(lines.size(), 2u) << run.output;
  // A line as each module ends, in the order they end.
  EXPECT_EQ(lines[0].substr(0, 6), "[1/2] ");
  EXPECT_EQ(lines[1].substr(0, 6), "[2/2] ");
  std::vector<std::string> texts = {lines[0].substr(6), lines[1].substr(6)};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "a folder with a long name that a narrow terminal cannot show whole/song.pt3: OK",
                       "broken.pt3: Incorrect pt3-file!"}));
}

// kestro-batch.exe with the kestro.exe beside it, under wine, when the test
// run names them (KESTRO_WINDOWS_BATCH: the launcher's words, then the
// program): Cyrillic names, a name with spaces, the extension in capitals, a
// malformed module, an IT module that cannot be written, TARGET inside
// SOURCE, a module named as a device (Windows would read NUL), a folder
// whose full name is past MAX_PATH; Windows separators in the log and CR LF
// line ends. Wine shows a Unix symbolic link as what it leads to and knows
// no unreadable folder for root, so those cases stay with the POSIX tests.
TEST(BatchOnWindows, NestedTreeUnderWine) {
  const char* words = std::getenv("KESTRO_WINDOWS_BATCH");
  if (words == nullptr || *words == '\0') GTEST_SKIP() << "no Windows build named in KESTRO_WINDOWS_BATCH";
  RunSettings settings;
  settings.program.clear();
  std::stringstream split(words);
  for (std::string word; split >> word;) settings.program.push_back(word);

  ScratchDir dir;
  const std::string long_part(100, 'x');
  const std::string deep = long_part + "/" + long_part + "/" + long_part;
  std::map<std::string, Bytes> good = {{"song.pt3", good_module("song")},
                                       {"Мелодии/Песня.PT3", good_module("Песня")},
                                       {"deep/a b/space name.pt3", good_module("space")},
                                       {deep + "/far.pt3", good_module("far")}};
  fs::create_directories(dir / "source/Мелодии");
  fs::create_directories(dir / "source/deep/a b");
  fs::create_directories(dir / "source" / deep);
  for (const auto& [relative, module] : good) write_file(dir / "source" / relative, module);
  write_file(dir / "source/deep/short.Pt3", Bytes(100, 0));
  write_file(dir / "source/locked.pt3", good_module("locked"));
  write_file(dir / "source/nul.pt3", good_module("device"));
  fs::create_directories(dir / "source/out/locked.it");  // a folder where its IT module would go
  const auto before = snapshot(dir / "source", "out");

  settings.directory = dir.path().string();
  const BatchRun run = run_batch({"--jobs", "1", "source", "source\\out"}, settings);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const std::string deep_log = long_part + "\\" + long_part + "\\" + long_part + "\\far.pt3";
  EXPECT_EQ(read_text(dir / "source/out/kestro-batch.log"),
            "deep\\a b\\space name.pt3\t0\tOK\r\n"
            "deep\\short.Pt3\t1\tIncorrect pt3-file!\r\n"
            "locked.pt3\t1\tCan't open file \"source\\out\\locked.it\" for write!\r\n"
            "nul.pt3\t1\tCan't open file \"source\\nul.pt3\" for read!\r\n"
            "song.pt3\t0\tOK\r\n" +
            deep_log + "\t0\tOK\r\n"
            "Мелодии\\Песня.PT3\t0\tOK\r\n"
            "Converted 4 of 7 modules, refused 3.\r\n");
  EXPECT_NE(run.output.find("Converted 4 of 7 modules in "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[7/7] "), std::string::npos) << run.output;
  for (const auto& [relative, module] : good) {
    EXPECT_EQ(read_file(dir / "source/out" / (without_extension(relative) + ".it")), convert_directly(module).it)
        << relative;
  }
  EXPECT_FALSE(fs::exists(dir / "source/out/nul.it"));
  EXPECT_EQ(snapshot(dir / "source", "out"), before);

  // kestro options are checked by kestro-batch.exe too.
  const BatchRun usage = run_batch({"source", "out", "/s"}, settings);
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.output.find("unexpected argument \"/s\" (kestro options go before SOURCE)"), std::string::npos)
      << usage.output;
}

// What kestro printed, turned into the log's message.
TEST(Batch, KestroMessageIsTheTextAfterTheBannerOnOneLine) {
  const std::string banner = expected_banner();
  const struct {
    const char* name;
    std::string printed;
    std::string message;
  } cases[] = {
      {"converted", banner + "Converting: in/a.pt3  OK\n\n", "OK"},
      {"malformed", banner + "Converting: in/a.pt3  \nIncorrect pt3-file!\n\n", "Incorrect pt3-file!"},
      {"console line ends", banner + "Converting: in/a.pt3  \r\nRead error!\r\n\r\n", "Read error!"},
      {"usage text",
       banner + "Syntax: kestro.exe {options} pt3-file it-file {text-file}\n\nOptions:\n\n/vN1,N2,...,N15 - define"
                " table for converting volume in patterns\n                  (each value from 0 to 64).\n\n",
       "Syntax: kestro.exe {options} pt3-file it-file {text-file} Options: /vN1,N2,...,N15 - define table for "
       "converting volume in patterns (each value from 0 to 64)."},
      {"nothing printed", "", "no output"},
      {"no banner", "==1== ERROR: something\n", "==1== ERROR: something"},
  };
  for (const auto& c : cases) EXPECT_EQ(batch::kestro_message(c.printed, "in/a.pt3"), c.message) << c.name;
}

}  // namespace
}  // namespace kestro::testing
