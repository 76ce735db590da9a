// Nothing a user has is lost through a name: a link that leads to the
// it-file, a glob that names modules as outputs, a pipe no one reads, a
// run ended by a signal. Each case checks the message, the exit code and
// every file of the folder before and after the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "system/processes.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // name under the folder: its bytes, or what it is

Files snapshot(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const Bytes bytes = read_file(entry.path());
      files[name] = std::string(bytes.begin(), bytes.end());
    } else {
      files[name] = entry.is_directory() ? "folder" : "other";
    }
  }
  return files;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes song_module() {
  return Pt3Builder()
      .title("Nothing lost")
      .positions({0, 1, 0})
      .loop(1)
      .pattern(0, "B1 01 D1 CC 01 60 01 10 00 C0 D0 00", "B1 02 25 D2 61 D0 00", "B1 04 D0 00")
      .pattern(1, "B1 01 09 60 05 " + repeat_hex("D0", 40) + " 00", "B1 41 D0 00", "B1 41 D0 00")
      .sample(1, {0, {{0x80, 0x0F, 1}}})
      .build();
}

// Eight patterns of 64 rows: a report of some 40 KB.
Bytes long_song() {
  Pt3Builder builder;
  builder.title("Long").positions({0, 1, 2, 3, 4, 5, 6, 7});
  for (int p = 0; p < 8; ++p) builder.pattern(p, "D0 00", "D0 00", "D1 " + repeat_hex("D0", 63) + " 00");
  return builder.build();
}

Bytes vortex_module() {
  return Pt3Builder().header_text("Vortex Tracker II 1.0 module: ").positions({0}).pattern(0, "D0 00", "D0 00", "D0 00")
      .build();
}

// The IT module and report of song_module(), as a run into a fresh folder writes them.
struct Written {
  Bytes it_module, report;
};
const Written& reference() {
  static const Written written = [] {
    ScratchDir dir;
    write_file(dir / "song.pt3", song_module());
    const RunResult run = run_kestro({"song.pt3", "song.it", "song.txt"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return Written{read_file(dir / "song.it"), read_file(dir / "song.txt")};
  }();
  return written;
}

const Bytes old_it = {'I', 'M', 'P', 'M', 'o', 'l', 'd'};
const Bytes old_report = {'o', 'l', 'd', '\r', '\n'};

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string output;  // after the banner
  std::function<void(const fs::path&)> prepare;
  bool posix_only = false;  // links and FIFOs
};

// Every case starts from song.pt3 and the outputs of an earlier run
// (song.it, song.txt), and changes no file at all.
TEST(NothingLost, RefusedNamesChangeNoFile) {
  const std::string it_is_txt = "Error: it-file=txt-file!\n\n";
  const auto link = [](const char* name, const char* to) {
    return [=](const fs::path& dir) { fs::create_symlink(to, dir / name); };
  };
  const RefusalCase cases[] = {
      // The report through a link to the it-file, not yet made: it would replace the IT module.
      {"text_file_links_to_the_new_it_file", {"song.pt3", "dl.it", "dl.txt"}, it_is_txt, link("dl.txt", "dl.it"), true},
      {"through_a_chain_of_links", {"song.pt3", "dl.it", "dl.txt"}, it_is_txt,
       [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         fs::create_symlink("sub/hop", dir / "dl.txt");
         fs::create_symlink("../dl.it", dir / "sub" / "hop");
       },
       true},
      {"both_link_to_one_new_file", {"song.pt3", "a.it", "b.txt"}, it_is_txt,
       [](const fs::path& dir) {
         fs::create_symlink("new.it", dir / "a.it");
         fs::create_symlink(dir / "new.it", dir / "b.txt");
       },
       true},
      {"a_loop_of_links", {"song.pt3", "loop.it"}, converting("song.pt3") + "\nCan't open file \"loop.it\" for write!\n\n",
       [](const fs::path& dir) {
         fs::create_symlink("loop2.it", dir / "loop.it");
         fs::create_symlink("loop.it", dir / "loop2.it");
       },
       true},
      // `kestro *.pt3`: the outputs are modules of their own.
      {"glob_of_three_modules", {"a.pt3", "b.pt3", "c.pt3"}, "Error: it-file is a PT3 module!\n\n",
       [](const fs::path& dir) {
         for (const char* name : {"a.pt3", "b.pt3", "c.pt3"}) write_file(dir / name, song_module());
       }},
      {"text_file_is_a_module", {"song.pt3", "song.it", "other.pt3"}, "Error: txt-file is a PT3 module!\n\n",
       [](const fs::path& dir) { write_file(dir / "other.pt3", vortex_module()); }},
      {"it_file_is_a_vortex_module_by_any_name", {"song.pt3", "tune.it", "song.txt"}, "Error: it-file is a PT3 module!\n\n",
       [](const fs::path& dir) { write_file(dir / "tune.it", vortex_module()); }},
      {"it_file_links_to_a_module", {"song.pt3", "tune.it"}, "Error: it-file is a PT3 module!\n\n",
       [](const fs::path& dir) {
         write_file(dir / "other.pt3", song_module());
         fs::create_symlink("other.pt3", dir / "tune.it");
       },
       true},
      // A FIFO nobody reads: refused at once, never waited for.
      {"fifo_without_a_reader", {"song.pt3", "fifo.it"}, converting("song.pt3") + "\nCan't open file \"fifo.it\" for write!\n\n",
       [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "fifo.it").c_str(), 0600), 0); }, true},
      {"report_to_a_fifo_without_a_reader", {"song.pt3", "song.it", "fifo.txt"},
       converting("song.pt3") + "\nCan't open file \"fifo.txt\" for write!\n\n",
       [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0); }, true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && testing_windows_build()) continue;
    ScratchDir dir;
    write_file(dir / "song.pt3", song_module());
    write_file(dir / "song.it", old_it);
    write_file(dir / "song.txt", old_report);
    c.prepare(dir.path());
    const Files before = snapshot(dir.path());
    const RunResult run = run_kestro(c.args, dir.path(), 10);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.after_banner(), c.output);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A read-only old output is refused before anything is written, as opening
// it for writing refused it before the outputs were staged; to root too.
TEST(NothingLost, ReadOnlyOutputIsRefused) {
  for (const char* name : {"song.it", "song.txt"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    write_file(dir / "song.pt3", song_module());
    write_file(dir / "song.it", old_it);
    write_file(dir / "song.txt", old_report);
    fs::permissions(dir / name, fs::perms::owner_read);
    const Files before = snapshot(dir.path());
    const RunResult run = run_kestro({"song.pt3", "song.it", "song.txt"}, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.after_banner(), converting("song.pt3") + "\nCan't open file \"" + name + "\" for write!\n\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

struct WrittenCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const fs::path&)> prepare;
  Files changed;  // the names the run writes, with their bytes after it; every other name stays
};

// Links are written through (the file they lead to is replaced, the link
// stays), devices are streamed to, and no temporary file is left.
TEST(NothingLost, WrittenThroughLinksAndToDevices) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX links and devices";
  const std::string it = text_of(reference().it_module), report = text_of(reference().report);
  const WrittenCase cases[] = {
      {"link_to_an_old_it_file",
       {"song.pt3", "link.it"},
       [](const fs::path& dir) {
         fs::create_directory(dir / "real");
         write_file(dir / "real" / "song.it", old_it);
         fs::create_symlink("real/song.it", dir / "link.it");
       },
       {{"real/song.it", it}}},
      {"link_to_a_file_not_yet_made",
       {"song.pt3", "link.it", "link.txt"},
       [](const fs::path& dir) {
         fs::create_directory(dir / "real");
         fs::create_symlink("real/new.it", dir / "link.it");
         fs::create_symlink(dir / "real" / "new.txt", dir / "link.txt");
       },
       {{"real/new.it", it}, {"real/new.txt", report}}},
      {"it_module_to_dev_null", {"song.pt3", "/dev/null", "song.txt"}, {}, {{"song.txt", report}}},
      {"report_to_dev_null", {"song.pt3", "song.it", "/dev/null"}, {}, {{"song.it", it}}},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "song.pt3", song_module());
    if (c.prepare) c.prepare(dir.path());
    Files expected = snapshot(dir.path());
    for (const auto& [name, bytes] : c.changed) expected[name] = bytes;
    const RunResult run = run_kestro(c.args, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.after_banner(), converting("song.pt3") + "OK\n\n");
    EXPECT_EQ(snapshot(dir.path()), expected);
  }
}

// A replaced file keeps its mode; a new one gets 0666 less the umask.
TEST(NothingLost, ModesOfReplacedAndNewFiles) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX modes";
  const mode_t umask_now = umask(022);
  umask(umask_now);
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  write_file(dir / "song.it", old_it);
  chmod((dir / "song.it").c_str(), 0640);
  const RunResult run = run_kestro({"song.pt3", "song.it", "new.txt"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto mode = [&](const char* name) {
    struct stat status {};
    stat((dir / name).c_str(), &status);
    return status.st_mode & 07777;
  };
  EXPECT_EQ(read_file(dir / "song.it"), reference().it_module);
  EXPECT_EQ(mode("song.it"), 0640u);
  EXPECT_EQ(mode("new.txt"), 0666u & ~umask_now);
}

// Reads a FIFO that the test holds open for reading (and, so that a read
// waits for the writer, for writing too).
struct Fifo {
  explicit Fifo(const fs::path& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    keeper = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  }
  ~Fifo() {
    if (keeper >= 0) close(keeper);
    if (reader >= 0) close(reader);
  }
  int waiting() const {
    int bytes = 0;
    ioctl(reader, FIONREAD, &bytes);
    return bytes;
  }
  Bytes read_all() {
    close(keeper);
    keeper = -1;
    Bytes bytes;
    unsigned char buffer[4096];
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
  }
  int reader = -1, keeper = -1;
};

TEST(NothingLost, FifoWithAReaderIsStreamedTo) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX FIFOs";
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  Fifo fifo(dir / "fifo.it");
  ASSERT_LT(reference().it_module.size(), 65536u) << "the module must fit the pipe";
  const RunResult run = run_kestro({"song.pt3", "fifo.it"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.after_banner(), converting("song.pt3") + "OK\n\n");
  EXPECT_EQ(fifo.read_all(), reference().it_module);
  EXPECT_EQ(snapshot(dir.path()), (Files{{"song.pt3", text_of(song_module())}, {"fifo.it", "other"}}));
}

// A run ended by a signal while it writes: the IT module is whole in its
// temporary file and the report goes to a FIFO whose reader takes nothing,
// so the run waits in a write. The signal removes the temporary file and
// ends the run as it ended before (by that signal); the old files stay.
TEST(NothingLost, SignalDuringASlowWriteChangesNoFile) {
  if (testing_windows_build()) GTEST_SKIP() << "POSIX signals";
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    write_file(dir / "song.pt3", long_song());
    write_file(dir / "song.it", old_it);
    Fifo fifo(dir / "fifo.txt");
    if (fcntl(fifo.reader, F_SETPIPE_SZ, 4096) < 0) GTEST_SKIP() << "cannot size the pipe";
    const Files before = snapshot(dir.path());

    std::vector<system::Child> children(1);
    std::string error;
    system::ChildSetup setup;
    setup.folder = dir.path().string();
    ASSERT_TRUE(system::start_child(kestro_binary(), {"song.pt3", "song.it", "fifo.txt"}, children[0], error, setup))
        << error;
    // The report has begun: the IT module is written and closed.
    for (int waited = 0; fifo.waiting() == 0 && waited < 10000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool temporary_seen = false;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      temporary_seen = temporary_seen || entry.path().filename().string().find(".kestro-") != std::string::npos;
    }
    EXPECT_TRUE(temporary_seen) << "the IT module's temporary file";
    kill(static_cast<pid_t>(children[0].process), signal_number);
    while (children[0].running) system::wait_for_child(children, 1000);
    EXPECT_EQ(children[0].signal, signal_number);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace kestro::testing
