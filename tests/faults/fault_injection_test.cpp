// Every fault gives its one message and exit code 1, and changes no file:
// the pt3-file and the outputs of an earlier run come out byte for byte as
// they went in, and no temporary file is left.
//
// A full disk is made two ways: /dev/full, and a file size limit
// (RLIMIT_FSIZE) that the kestro child inherits from this process, with
// SIGXFSZ ignored (also inherited across exec) so that a write past the
// limit fails with EFBIG instead of killing the process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/it_layout.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

constexpr char write_error[] = "\nWrite error!\n\n";
constexpr char close_error[] = "\nClose error!\n\n";

std::string cant_open(const std::string& path, const char* mode) {
  return "\nCan't open file \"" + path + "\" for " + mode + "!\n\n";
}

// Every name under a folder with its bytes (or what it is): equal snapshots
// before and after a run mean the run changed, made and removed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::FILE* file = std::fopen(entry.path().c_str(), "rb");
      if (file == nullptr) {
        files[name] = "unreadable, " + std::to_string(entry.file_size()) + " bytes";
        continue;
      }
      std::string bytes;
      for (int c; (c = std::fgetc(file)) != EOF;) bytes += static_cast<char>(c);
      std::fclose(file);
      files[name] = bytes;
    } else {
      files[name] = entry.is_directory() ? "folder" : "other";
    }
  }
  return files;
}

// Eight patterns of 64 rows with a note, sample and volume in every cell:
// an IT module of several stdio buffers and a report larger still. Pattern
// `broken`, when given, has its channel streams outside the file.
Bytes song_module(int broken = -1) {
  Pt3Builder builder;
  builder.title("Fault song").author("kestro tests").tempo(4).positions({0, 1, 2, 3, 4, 5, 6, 7, 0}).loop(1);
  for (int p = 0; p < 8; ++p) {
    if (p == broken) {
      builder.pattern_offsets(p, 0x3FFF, 0x3FFF, 0x3FFF);
      continue;
    }
    std::string a = "B1 01", b = "B1 01", c = "B1 01";
    for (int r = 0; r < 64; ++r) {
      char cell[16];
      std::snprintf(cell, sizeof cell, " D%X C%X %02X", 1 + (r + p) % 15, 1 + r % 15, 0x50 + (r * 7 + p) % 96);
      a += cell;
      b += cell;
      c += cell;
    }
    builder.pattern(p, a + " 00", b + " 00", c + " 00");
  }
  return builder.sample(1, SampleDef{0, {{0x8F, 0x00, 0x0010}}}).ornament(1, OrnamentDef{0, {0, 12}}).build();
}

// What a full run writes, measured once per case: the limits below are placed
// inside these files.
struct Sizes {
  std::uintmax_t it_file, text_file;
  std::uintmax_t block;  // stdio's buffer for these files: their st_blksize
};

// stdio writes a file out a buffer at a time, when the buffer is full and
// more is to come; the last buffer goes out when the file is closed. So a
// disk that fills up within the last buffer is met by the close. The report
// goes to its stream in blocks of whole lines, so the Windows build's C
// runtime under wine, which writes a stream out at every line end that
// fputc puts in it, meets a full disk at the same points.
const char* full_disk_message(std::uintmax_t limit, std::uintmax_t file_size, std::uintmax_t block) {
  return limit >= (file_size - 1) / block * block ? close_error : write_error;
}

struct Plan {
  std::vector<std::string> arguments;
  std::string expected;                       // after the banner
  std::optional<std::uintmax_t> size_limit;   // RLIMIT_FSIZE for the run
  std::string skip;                           // why the case cannot run here
};

Plan expect(std::vector<std::string> arguments, std::string expected,
            std::optional<std::uintmax_t> size_limit = std::nullopt) {
  Plan plan;
  plan.arguments = std::move(arguments);
  plan.expected = std::move(expected);
  plan.size_limit = size_limit;
  return plan;
}
Plan skipped(std::string why) {
  Plan plan;
  plan.skip = std::move(why);
  return plan;
}

struct FaultCase {
  const char* name;
  std::function<Plan(const ScratchDir&, const Sizes&)> plan;
};
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

std::string converting_then(const std::string& message) { return converting("song.pt3") + message; }

bool is_root() { return geteuid() == 0; }

const FaultCase fault_cases[] = {
    // A full disk on the IT module: header, order list and message, patterns, last byte.
    // To the Windows build under wine, /dev/full is a device, and it writes disk files only.
    {"it_on_dev_full",
     [](auto&, auto&) {
       return expect({"song.pt3", "/dev/full"},
                     converting_then(testing_windows_build() ? cant_open("/dev/full", "write") : write_error));
     }},
    {"it_disk_full_at_start",
     [](auto&, auto&) { return expect({"song.pt3", "song.it", "song.txt"}, converting_then(write_error), 0); }},
    {"it_disk_full_in_header",
     [](auto&, auto&) { return expect({"song.pt3", "song.it", "song.txt"}, converting_then(write_error), 100); }},
    {"it_disk_full_in_patterns",
     [](auto&, const Sizes& s) {
       return expect({"song.pt3", "song.it", "song.txt"}, converting_then(write_error), s.it_file / 2);
     }},
    {"it_disk_full_at_last_byte",
     [](auto&, const Sizes& s) {
       return expect({"song.pt3", "song.it", "song.txt"}, converting_then(write_error), s.it_file - 1);
     }},
    // A full disk on the report, the IT module already written whole.
    {"report_on_dev_full",
     [](auto&, const Sizes& s) {
       return expect({"song.pt3", "song.it", "/dev/full"},
                     converting_then(testing_windows_build() ? cant_open("/dev/full", "write")
                                                             : full_disk_message(0, s.text_file, s.block)));
     }},
    {"report_disk_full_at_start",
     [](auto&, const Sizes& s) {
       return expect({"song.pt3", "song.it", "song.txt"},
                   converting_then(full_disk_message(s.it_file, s.text_file, s.block)), s.it_file);
     }},
    {"report_disk_full_in_patterns",
     [](auto&, const Sizes& s) {
       const std::uintmax_t limit = (s.it_file + s.text_file) / 2;
       return expect({"song.pt3", "song.it", "song.txt"}, converting_then(full_disk_message(limit, s.text_file, s.block)),
                   limit);
     }},
    {"report_disk_full_at_last_byte",
     [](auto&, const Sizes& s) {
       return expect({"song.pt3", "song.it", "song.txt"},
                   converting_then(full_disk_message(s.text_file - 1, s.text_file, s.block)), s.text_file - 1);
     }},

    // A re-conversion of a module damaged in pattern 5, found part-way
    // through the IT module: the old files stay, whatever room the disk has.
    {"malformed_module",
     [](const ScratchDir& dir, auto&) {
       write_file(dir / "song.pt3", song_module(5));
       return expect({"song.pt3", "song.it", "song.txt"}, converting_then(bad_module_message));
     }},
    {"malformed_module_on_a_full_disk",
     [](const ScratchDir& dir, auto&) {
       write_file(dir / "song.pt3", song_module(5));
       return expect({"song.pt3", "song.it", "song.txt"}, converting_then(bad_module_message), 100);
     }},

    // Output paths that cannot be opened. Root writes through permission
    // bits, so the unwritable directory is one no one may create files in.
    {"it_in_missing_directory",
     [](auto&, auto&) {
       return expect({"song.pt3", "missing/song.it"}, converting_then(cant_open("missing/song.it", "write")));
     }},
    {"it_path_through_a_file",
     [](auto&, auto&) {
       return expect({"song.pt3", "song.pt3/song.it"}, converting_then(cant_open("song.pt3/song.it", "write")));
     }},
    {"it_is_a_directory",
     [](const ScratchDir& dir, auto&) {
       fs::create_directory(dir / "out");
       return expect({"song.pt3", "out"}, converting_then(cant_open("out", "write")));
     }},
    {"it_in_unwritable_directory",
     [](const ScratchDir& dir, auto&) {
       std::string path = "/proc/kestro-fault.it";
       Plan plan;
       if (!is_root()) {
         fs::create_directory(dir / "locked");
         fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
         path = "locked/song.it";
       } else if (!fs::exists("/proc/self")) {
         plan.skip = "root without /proc: no directory here refuses new files";
       }
       plan.arguments = {"song.pt3", path};
       plan.expected = converting_then(cant_open(path, "write"));
       return plan;
     }},
    {"report_in_missing_directory",
     [](auto&, auto&) {
       return expect({"song.pt3", "song.it", "missing/song.txt"}, converting_then(cant_open("missing/song.txt", "write")));
     }},

    // Inputs that cannot be read.
    {"input_is_a_directory",
     [](const ScratchDir& dir, auto&) {
       fs::create_directory(dir / "in");
       return expect({"in", "song.it"}, converting("in") + cant_open("in", "read"));
     }},
    {"input_missing",
     [](auto&, auto&) { return expect({"none.pt3", "song.it"}, converting("none.pt3") + cant_open("none.pt3", "read")); }},
    {"input_dangling_symlink",
     [](const ScratchDir& dir, auto&) {
       fs::create_symlink("none.pt3", dir / "dangling.pt3");
       return expect({"dangling.pt3", "song.it"}, converting("dangling.pt3") + cant_open("dangling.pt3", "read"));
     }},
    {"input_is_a_fifo",  // no writer ever comes: the run must not wait for one
     [](const ScratchDir& dir, auto&) {
       if (mkfifo((dir / "pipe.pt3").c_str(), 0600) != 0) return skipped("mkfifo failed");
       return expect({"pipe.pt3", "song.it"}, converting("pipe.pt3") + cant_open("pipe.pt3", "read"));
     }},
    {"input_is_a_device",
     [](auto&, auto&) { return expect({"/dev/zero", "song.it"}, converting("/dev/zero") + cant_open("/dev/zero", "read")); }},
    {"input_without_read_permission",
     [](const ScratchDir& dir, auto&) {
       if (is_root()) return skipped("root reads through permission bits");
       fs::copy_file(dir / "song.pt3", dir / "secret.pt3");
       fs::permissions(dir / "secret.pt3", fs::perms::owner_write);
       return expect({"secret.pt3", "song.it"}, converting("secret.pt3") + cant_open("secret.pt3", "read"));
     }},

    // The pt3-file under a second name: refused before anything is opened.
    {"it_is_symlink_to_input",
     [](const ScratchDir& dir, auto&) {
       fs::create_symlink("song.pt3", dir / "link.it");
       return expect({"song.pt3", "link.it"}, "Error: pt3-file=it-file!\n\n");
     }},
    {"input_is_symlink_to_it",
     [](const ScratchDir& dir, auto&) {
       fs::create_symlink("song.pt3", dir / "link.pt3");
       return expect({"link.pt3", "song.pt3"}, "Error: pt3-file=it-file!\n\n");
     }},
    {"it_is_hard_link_to_input",
     [](const ScratchDir& dir, auto&) {
       fs::create_hard_link(dir / "song.pt3", dir / "hard.it");
       return expect({"song.pt3", "hard.it"}, "Error: pt3-file=it-file!\n\n");
     }},
    {"it_is_dot_slash_input",
     [](auto&, auto&) { return expect({"song.pt3", "./song.pt3"}, "Error: pt3-file=it-file!\n\n"); }},
    {"it_is_dir_dot_dot_input",
     [](const ScratchDir& dir, auto&) {
       fs::create_directory(dir / "sub");
       return expect({"song.pt3", "sub/../song.pt3"}, "Error: pt3-file=it-file!\n\n");
     }},
    {"it_is_absolute_input",
     [](const ScratchDir& dir, auto&) {
       return expect({"song.pt3", fs::canonical(dir.path()).string() + "/song.pt3"}, "Error: pt3-file=it-file!\n\n");
     }},
    {"report_is_symlink_to_input",
     [](const ScratchDir& dir, auto&) {
       fs::create_symlink("song.pt3", dir / "link.txt");
       return expect({"song.pt3", "song.it", "link.txt"}, "Error: pt3-file=txt-file!\n\n");
     }},
    {"report_is_dot_slash_it",
     [](auto&, auto&) { return expect({"song.pt3", "song.it", "./song.it"}, "Error: it-file=txt-file!\n\n"); }},
};

// A file size limit for the children started while it lives; SIGXFSZ
// ignored, so that writes past it fail instead of killing the child.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{bytes, saved_.rlim_max};
    active_ = bytes <= saved_.rlim_max && setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
  bool active_ = false;
};

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, GivesItsMessageAndChangesNoFile) {
  const FaultCase& fault = GetParam();
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());

  // A clean run first: it measures the files and shows the limits below are
  // the fault; its outputs stand as those of an earlier run.
  {
    ScratchDir reference;
    write_file(reference / "song.pt3", song_module());
    const RunResult clean = run_kestro({"song.pt3", "song.it", "song.txt"}, reference.path());
    ASSERT_EQ(clean.exit_code, 0) << clean.output;
    const Sizes sizes{fs::file_size(reference / "song.it"), fs::file_size(reference / "song.txt"),
                      static_cast<std::uintmax_t>([&] {
                        struct stat status {};
                        stat((reference / "song.txt").c_str(), &status);
                        return status.st_blksize > 0 ? status.st_blksize : BUFSIZ;
                      }())};
    ASSERT_GT(sizes.text_file, sizes.it_file) << "the report limits need a report larger than the IT module";
    fs::copy_file(reference / "song.it", dir / "song.it");
    fs::copy_file(reference / "song.txt", dir / "song.txt");
    const Plan plan = fault.plan(dir, sizes);
    if (!plan.skip.empty()) GTEST_SKIP() << plan.skip;

    const auto before = snapshot(dir.path());
    RunResult result;
    if (plan.size_limit) {
      FileSizeLimit limit(*plan.size_limit);
      if (!limit.active()) GTEST_SKIP() << "cannot set a file size limit here";
      result = run_kestro(plan.arguments, dir.path());
    } else {
      result = run_kestro(plan.arguments, dir.path());
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.after_banner(), plan.expected);
    EXPECT_TRUE(snapshot(dir.path()) == before) << "a file was changed, made or removed";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjection, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The limit itself is no fault: at exactly the size of both files the run converts.
TEST(FaultInjectionLimit, ExactSizeConverts) {
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  const RunResult clean = run_kestro({"song.pt3", "song.it", "song.txt"}, dir.path());
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  const Bytes it_bytes = read_file(dir / "song.it"), text_bytes = read_file(dir / "song.txt");

  FileSizeLimit limit(std::max(it_bytes.size(), text_bytes.size()));
  if (!limit.active()) GTEST_SKIP() << "cannot set a file size limit here";
  const RunResult limited = run_kestro({"song.pt3", "again.it", "again.txt"}, dir.path());
  EXPECT_EQ(limited.exit_code, 0) << limited.output;
  EXPECT_EQ(read_file(dir / "again.it"), it_bytes);
  EXPECT_EQ(read_file(dir / "again.txt"), text_bytes);
}

}  // namespace
}  // namespace kestro::testing
