// kestro-batch as an archivist meets it: the real program on small nested
// trees of good, malformed and refused modules, the kestro binary beside it
// doing every conversion. Each run checks the exit code, the log's lines,
// the summary, the files under TARGET against kestro's own output, and that
// SOURCE is left exactly as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  std::string output;  // standard output and standard error together
};

struct RunSettings {
  bool terminal = false;      // under a pseudo-terminal
  unsigned short columns = 80;
  bool as_nobody = false;     // drop root, so that a folder of mode 000 is unreadable
  std::vector<std::string> program = {KESTRO_BATCH_BINARY};  // its words: a launcher, then the program
  std::string directory;      // where it runs; empty: here
  std::string interrupt_at;   // SIGINT to kestro-batch alone once its output holds this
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
      kill(child, SIGINT);
      settings.interrupt_at.clear();
    }
  }
  close(reader);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
// the extension in capitals, one whose name needs escapes in the log), a
// malformed one, a pipe that kestro refuses to read, two names that would
// make one IT module, a link back to SOURCE itself, one out of it and one
// that leads nowhere.
struct Tree {
  ScratchDir dir;
  fs::path source = dir / "source";
  fs::path outside = dir / "elsewhere";
  std::map<std::string, Bytes> good;  // relative path -> module

  Tree() {
    fs::create_directories(source / "Мелодии" / "deep");
    fs::create_directories(outside);
    add_good("song.pt3", "song");
    add_good("Мелодии/Песня.PT3", "Песня");
    add_good("tab\there.pt3", "tab");
    add_good("bad\xff.pt3", "byte");
    add_good("twice.PT3", "twice upper");
    write_file(source / "twice.pt3", good_module("twice lower"));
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

std::string expected_log(const fs::path& source) {
  return "bad\\xFF.pt3\t0\tOK\n"
         "gone.pt3\t-\tlink that leads nowhere\n"
         "loop\t-\tthe same folder as ., walked once\n"
         "outside\t-\tlink out of SOURCE, not followed\n"
         "pipe.pt3\t1\tCan't open file \"" + (source / "pipe.pt3").string() + "\" for read!\n"
         "song.pt3\t0\tOK\n"
         "tab\\x09here.pt3\t0\tOK\n"
         "twice.PT3\t0\tOK\n"
         "twice.pt3\t-\tnot converted: twice.it is written from twice.PT3\n"
         "Мелодии/deep/short.Pt3\t1\tIncorrect pt3-file!\n"
         "Мелодии/Песня.PT3\t0\tOK\n";
}

std::string without_extension(const std::string& relative) { return relative.substr(0, relative.size() - 4); }

TEST(Batch, NestedTreeOfGoodBadAndRefusedModules) {
  Tree tree;
  const auto before = snapshot(tree.source);
  const fs::path target = tree.dir / "target";
  const BatchRun run = run_batch({"--report", "--jobs", "3", tree.source.string(), target.string()});

  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(read_text(target / "kestro-batch.log"), expected_log(tree.source));
  EXPECT_NE(run.output.find("Converted 5 of 7 modules in "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Refused 2:\n"
                            "       1  Can't open file \"\u2026\" for read!\n"
                            "       1  Incorrect pt3-file!\n"
                            "Not converted (see the log): 1\n"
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

  // One job at a time gives the same log.
  const fs::path serial = tree.dir / "serial";
  EXPECT_EQ(run_batch({"-j1", tree.source.string(), serial.string()}).exit_code, 1);
  EXPECT_EQ(read_text(serial / "kestro-batch.log"), expected_log(tree.source));
}

TEST(Batch, TargetInsideSourceIsLeftOutOfTheWalk) {
  Tree tree;
  const auto before = snapshot(tree.source);
  const fs::path target = tree.source / "converted";
  for (int round = 0; round < 2; ++round) {  // the second round finds the first one's files there
    const BatchRun run = run_batch({tree.source.string(), target.string()});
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

  const BatchRun run = run_batch({volumes, (dir / "in").string(), (dir / "out/new").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(read_text(dir / "out/new/kestro-batch.log"), "a/b/second.pt3\t0\tOK\nfirst.pt3\t0\tOK\n");
  EXPECT_NE(run.output.find("Converted 2 of 2 modules"), std::string::npos) << run.output;
  EXPECT_EQ(read_file(dir / "out/new/first.it"), convert_directly(first, {volumes}).it);
  EXPECT_EQ(read_file(dir / "out/new/a/b/second.it"), convert_directly(second, {volumes}).it);
  EXPECT_NE(read_file(dir / "out/new/first.it"), convert_directly(first).it);  // the option did something
  EXPECT_FALSE(fs::exists(dir / "out/new/first.txt"));

  // Both options, in kestro's other order.
  const BatchRun chip = run_batch({"/s", volumes, (dir / "in").string(), (dir / "out/chip").string()});
  EXPECT_EQ(chip.exit_code, 0) << chip.output;
  EXPECT_EQ(read_file(dir / "out/chip/first.it"), convert_directly(first, {"/s", volumes}).it);

  // An option kestro refuses is kestro's message for every module.
  const BatchRun refused = run_batch({"/v1,2", (dir / "in").string(), (dir / "out/bad").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(read_text(dir / "out/bad/kestro-batch.log"),
            "a/b/second.pt3\t1\tError: incorrect volume table!\nfirst.pt3\t1\tError: incorrect volume table!\n");

  // No module at all is no failure.
  fs::create_directories(dir / "empty");
  const BatchRun empty = run_batch({(dir / "empty").string(), (dir / "out/empty").string()});
  EXPECT_EQ(empty.exit_code, 0) << empty.output;
  EXPECT_NE(empty.output.find("Converted 0 of 0 modules.\n"), std::string::npos) << empty.output;
  EXPECT_EQ(read_text(dir / "out/empty/kestro-batch.log"), "");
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
            "locked\t-\tcan't read folder: Permission denied\nopen/song.pt3\t0\tOK\n");
  EXPECT_NE(run.output.find("Converted 1 of 1 modules"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Not converted (see the log): 1\n"), std::string::npos) << run.output;
}

TEST(Batch, InterruptedRunEndsTheRunningConversionsAndLogsTheRest) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  const Bytes module = good_module("many");
  constexpr int count = 300;
  for (int i = 0; i < count; ++i) write_file(dir / "in" / ("song" + std::to_string(1000 + i) + ".pt3"), module);

  RunSettings settings;
  settings.interrupt_at = "[2/300] ";
  const BatchRun run = run_batch({"--jobs", "1", (dir / "in").string(), (dir / "out").string()}, settings);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("Interrupted: the modules not started are listed in the log.\n"), std::string::npos)
      << run.output;
  // Converted ones first, then the rest: every module has its line.
  const std::vector<std::string> lines = lines_of(read_text(dir / "out/kestro-batch.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
  std::size_t converted = 0;
  while (converted < lines.size() && lines[converted].ends_with("\t0\tOK")) ++converted;
  EXPECT_GE(converted, 2u);
  EXPECT_LT(converted, static_cast<std::size_t>(count));
  for (std::size_t i = converted; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with("\t-\tnot converted: the run was interrupted")) << lines[i];
  }
  const Bytes expected_it = convert_directly(module).it;
  for (std::size_t i = 0; i < converted; ++i) {
    EXPECT_EQ(read_file(dir / "out" / ("song" + std::to_string(1000 + i) + ".it")), expected_it);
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
      {"source missing", {"{dir}/none", "{dir}/out"}, "kestro-batch: SOURCE {dir}/none is not a folder"},
      {"source a file", {"{dir}/in/song.pt3", "{dir}/out"}, "SOURCE {dir}/in/song.pt3 is not a folder"},
      {"target is source", {"{dir}/in", "{dir}/in/."}, "kestro-batch: TARGET is SOURCE"},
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
// SOURCE; Windows separators in the log and CR LF line ends. Wine shows a
// Unix symbolic link as what it leads to and knows no unreadable folder for
// root, so those cases stay with the POSIX tests.
TEST(BatchOnWindows, NestedTreeUnderWine) {
  const char* words = std::getenv("KESTRO_WINDOWS_BATCH");
  if (words == nullptr || *words == '\0') GTEST_SKIP() << "no Windows build named in KESTRO_WINDOWS_BATCH";
  RunSettings settings;
  settings.program.clear();
  std::stringstream split(words);
  for (std::string word; split >> word;) settings.program.push_back(word);

  ScratchDir dir;
  std::map<std::string, Bytes> good = {{"song.pt3", good_module("song")},
                                       {"Мелодии/Песня.PT3", good_module("Песня")},
                                       {"deep/a b/space name.pt3", good_module("space")}};
  fs::create_directories(dir / "source/Мелодии");
  fs::create_directories(dir / "source/deep/a b");
  for (const auto& [relative, module] : good) write_file(dir / "source" / relative, module);
  write_file(dir / "source/deep/short.Pt3", Bytes(100, 0));
  write_file(dir / "source/locked.pt3", good_module("locked"));
  fs::create_directories(dir / "source/out/locked.it");  // a folder where its IT module would go
  const auto before = snapshot(dir / "source", "out");

  settings.directory = dir.path().string();
  const BatchRun run = run_batch({"--jobs", "2", "source", "source\\out"}, settings);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(read_text(dir / "source/out/kestro-batch.log"),
            "deep\\a b\\space name.pt3\t0\tOK\r\n"
            "deep\\short.Pt3\t1\tIncorrect pt3-file!\r\n"
            "locked.pt3\t1\tCan't open file \"source\\out\\locked.it\" for write!\r\n"
            "song.pt3\t0\tOK\r\n"
            "Мелодии\\Песня.PT3\t0\tOK\r\n");
  EXPECT_NE(run.output.find("Converted 3 of 5 modules in "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[5/5] "), std::string::npos) << run.output;
  for (const auto& [relative, module] : good) {
    EXPECT_EQ(read_file(dir / "source/out" / (without_extension(relative) + ".it")), convert_directly(module).it)
        << relative;
  }
  EXPECT_EQ(snapshot(dir / "source", "out"), before);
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
