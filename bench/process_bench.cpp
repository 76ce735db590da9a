// What a whole conversion costs, against the floor of its I/O.
//
//   kestro_process_bench [--runs N] [--corpus DIR] [--kestro BINARY]... [--no-callgrind] [--no-strace]
//   kestro_process_bench --write-modules DIR
//
// For each module, kestro (IT module and report) and kestro_io_floor (which
// only reads the pt3-file and writes as many bytes to two files) are started
// in turn, N times each (200 by default), and the median of the paired time
// ratios kestro / floor is printed; pairing cancels most of what a busy
// machine adds to both. The floor is an ordinary C program, its C library
// shared; kestro links its runtimes in, so the same floor linked statically
// runs in the same rounds, for the cost of the conversion's work alone.
// Then, once each, the instructions executed under valgrind's callgrind (a
// figure that does not move with the machine's load) and the system calls
// under strace -c. Modules: generated ones of 1, 4 and 16 KB (64-row
// patterns as busy as real songs, as many as fit) and the largest module of
// the shared corpus, when there is one.
//
// --kestro measures another build of the converter against the same floors;
// given more than once, the builds run in the same rounds, for a before and
// after. --write-modules only writes the generated modules into DIR, for
// profiling.
#include <unistd.h>  // access

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "system/processes.h"
#include "tests/support/pt3_builder.h"

namespace {

namespace fs = std::filesystem;
namespace system = kestro::system;
using kestro::testing::Bytes;
using kestro::testing::Pt3Builder;

// ---- Generated modules

// One channel stream of 64 rows: a note on every row, sample and volume
// changes, an ornament, an envelope, tone slides and, on channel A, speed changes.
std::string busy_stream(int pattern, int channel) {
  std::string hex = "B1 01";
  char piece[32];
  for (int r = 0; r < 64; ++r) {
    const int seed = pattern * 3 + channel;
    if (r % 4 == 0) {
      std::snprintf(piece, sizeof piece, " %02X C%X", 0xD1 + (r / 4 + seed) % 4, 8 + (r / 4 + seed) % 8);
      hex += piece;
    }
    if (r % 8 == 2) hex += " 41";                       // ornament 1
    if (r % 16 == 6) hex += " B9 00 40";                // envelope 8, period 0x0040
    const bool slide = r % 16 == 9, speed = channel == 0 && r % 32 == 0;
    if (slide) hex += " 01";                            // tone slide
    if (speed) hex += " 09";                            // set speed
    std::snprintf(piece, sizeof piece, " %02X", 0x50 + (r * 5 + seed * 7) % 96);
    hex += piece;
    if (slide) hex += " 01 08 00";                      // delay 1, step 8
    if (speed) hex += r == 0 ? " 03" : " 04";
  }
  return hex + " 00";
}

// As many patterns as fit in `size` bytes, positions playing them in turn
// (eight positions a pattern, up to 256), padded with zeros to `size`.
Bytes generated_module(std::size_t size) {
  auto build = [](int patterns) {
    Pt3Builder builder;
    builder.title("kestro benchmark").author("generated").tempo(3);
    std::vector<int> positions;
    for (int p = 0; p < std::min(256, 8 * patterns); ++p) positions.push_back(p % patterns);
    builder.positions(positions).loop(1);
    for (int p = 0; p < patterns; ++p) {
      builder.pattern(p, busy_stream(p, 0), busy_stream(p, 1), busy_stream(p, 2));
    }
    for (int s = 1; s <= 4; ++s) {
      kestro::testing::SampleDef sample{0, {}};
      for (int line = 0; line < 16; ++line) {
        sample.lines.push_back({static_cast<std::uint8_t>(line & 1 ? 0x81 : 0x00),
                                static_cast<std::uint8_t>(0x40 | (15 - line % 16)),
                                static_cast<std::uint16_t>(line * s)});
      }
      builder.sample(s, sample);
    }
    builder.ornament(1, {0, {0, 4, 7, 12}});
    return builder;
  };
  int patterns = 1;
  while (patterns < 85 && build(patterns + 1).build().size() <= size) ++patterns;
  return build(patterns).length(size).build();
}

// ---- Starting programs

struct Command {
  std::vector<std::string> arguments;  // program first
};

// Runs `command` with standard output to /dev/null and standard error to
// `error_file` (or /dev/null); returns the exit status and the wall time.
struct Finished {
  int exit_code;
  double seconds;
};
Finished run(const Command& command, const char* error_file = "/dev/null") {
  system::ChildSetup setup;
  setup.output = system::Output::discarded;
  setup.errors = std::string(error_file) == "/dev/null" ? system::Output::discarded : system::Output::to_file;
  setup.errors_file = error_file;
  const std::vector<std::string> arguments(command.arguments.begin() + 1, command.arguments.end());
  const system::Finished finished = system::run_to_end(command.arguments.front(), arguments, setup);
  const int exit_code = !finished.started ? 127 : finished.signal != 0 ? 128 : finished.exit_code;
  return {exit_code, finished.seconds};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

Command prefixed(std::vector<std::string> prefix, const Command& command) {
  prefix.insert(prefix.end(), command.arguments.begin(), command.arguments.end());
  return {prefix};
}

// Instructions executed, as callgrind counts them from the first one on
// (the dynamic loader and the runtime's start-up included).
std::optional<long long> instructions(const Command& command, const fs::path& scratch) {
  const fs::path log = scratch / "callgrind.log";
  run(prefixed({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"}, command), log.c_str());
  const std::string text = read_text(log);
  const std::size_t at = text.find("Collected : ");
  if (at == std::string::npos) return std::nullopt;
  return std::atoll(text.c_str() + at + 12);
}

// System calls by name, and "total", from strace -c.
std::map<std::string, long> system_calls(const Command& command, const fs::path& scratch) {
  const fs::path log = scratch / "strace.log";
  run(prefixed({"strace", "-c", "-o", log.string()}, command));
  std::map<std::string, long> calls;
  std::stringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    std::stringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (words.size() < 5 || words[0] == "%" || words[0][0] == '-') continue;
    calls[words.back()] = std::atol(words[3].c_str());
  }
  return calls;
}

std::string calls_text(const std::map<std::string, long>& calls) {
  auto count = [&](const char* name) {
    const auto found = calls.find(name);
    return found == calls.end() ? 0L : found->second;
  };
  char text[96];
  std::snprintf(text, sizeof text, "%ld (write %ld, lseek %ld, read %ld)", count("total"), count("write"),
                count("lseek"), count("read"));
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- The measurement

struct Options {
  std::optional<fs::path> write_modules;
  int runs = 200;
  std::vector<std::string> kestros;  // empty: the kestro built beside this program
  fs::path corpus = KESTRO_CORPUS_DIR;
  bool callgrind = true;
  bool strace = true;
};

struct Module {
  std::string name;
  fs::path path;
};

// What is measured in one round: every kestro build, then the two floors.
struct Program {
  std::string label;
  Command command;
  std::vector<double> seconds;
};

void measure(const Module& module, const Options& options, const fs::path& scratch) {
  const std::string it = (scratch / "out.it").string(), text = (scratch / "out.txt").string();
  std::vector<Program> programs;
  for (std::size_t k = 0; k < options.kestros.size(); ++k) {
    const std::string label = options.kestros.size() > 1 ? "kestro " + std::to_string(k + 1) : "kestro";
    programs.push_back({label, {{options.kestros[k], module.path.string(), it, text}}, {}});
  }
  // The sizes the floors write: those of the first build's files.
  if (run(programs.front().command).exit_code != 0) {
    std::printf("%s: kestro refused it\n", module.name.c_str());
    return;
  }
  const std::string it_size = std::to_string(fs::file_size(it)), text_size = std::to_string(fs::file_size(text));
  const std::size_t floor = programs.size(), static_floor = floor + 1;
  programs.push_back({"floor", {{KESTRO_IO_FLOOR, module.path.string(), it, it_size, text, text_size}}, {}});
  programs.push_back(
      {"floor linked statically", {{KESTRO_IO_FLOOR_STATIC, module.path.string(), it, it_size, text, text_size}}, {}});

  // Each round runs every program once, in an order that turns with the
  // round, so that none always meets the caches another left.
  const std::size_t count = programs.size();
  for (int i = 0; i < options.runs; ++i) {
    for (std::size_t k = 0; k < count; ++k) {
      Program& program = programs[(k + static_cast<std::size_t>(i)) % count];
      const Finished finished = run(program.command);
      if (finished.exit_code != 0) {
        std::printf("%s: %s failed with exit code %d\n", module.name.c_str(), program.label.c_str(),
                    finished.exit_code);
        return;
      }
      program.seconds.push_back(finished.seconds);
    }
  }
  auto paired_ratio = [&](const Program& program, std::size_t against) {
    std::vector<double> ratios;
    for (int i = 0; i < options.runs; ++i) ratios.push_back(program.seconds[i] / programs[against].seconds[i]);
    return median(ratios);
  };

  std::printf("%s: %ju bytes -> IT %s, report %s bytes\n", module.name.c_str(), fs::file_size(module.path),
              it_size.c_str(), text_size.c_str());
  std::printf("  time (medians of %d rounds; ratios: medians of the paired ratios)\n", options.runs);
  for (std::size_t k = 0; k < count; ++k) {
    const Program& program = programs[k];
    std::printf("    %-24s %6.3f ms", program.label.c_str(), median(program.seconds) * 1e3);
    if (k < floor) {
      std::printf("   %.2fx the floor, %.2fx the static floor", paired_ratio(program, floor),
                  paired_ratio(program, static_floor));
    }
    std::printf("\n");
  }
  if (options.callgrind) {
    std::printf("  callgrind instructions\n");
    for (std::size_t k = 0; k < count; ++k) {
      const auto counted = instructions(programs[k].command, scratch);
      if (counted) std::printf("    %-24s %6.2f M\n", programs[k].label.c_str(), *counted / 1e6);
    }
  }
  if (options.strace) {
    std::printf("  strace -c system calls\n");
    for (std::size_t k = 0; k < count; ++k) {
      const std::string calls = calls_text(system_calls(programs[k].command, scratch));
      std::printf("    %-24s %s\n", programs[k].label.c_str(), calls.c_str());
    }
  }
}

// The binary's size and the shared libraries it needs, as ldd lists them.
void describe_binary(const std::string& binary, const fs::path& scratch) {
  std::printf("%s, %ju bytes\n", binary.c_str(), fs::file_size(binary));
  const fs::path listing = scratch / "ldd.txt";
  // ldd prints on standard output; send it to a file by running it through sh.
  run({{"sh", "-c", "ldd '" + binary + "' > '" + listing.string() + "' 2>&1"}});
  std::stringstream lines(read_text(listing));
  for (std::string line; std::getline(lines, line);) {
    line.erase(0, line.find_first_not_of(" \t"));
    std::printf("  %s\n", line.substr(0, line.find(" (0x")).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--corpus" && i + 1 < argc) {
      options.corpus = argv[++i];
    } else if (argument == "--kestro" && i + 1 < argc) {
      options.kestros.push_back(fs::absolute(argv[++i]).string());
    } else if (argument == "--write-modules" && i + 1 < argc) {
      options.write_modules = argv[++i];
    } else if (argument == "--no-callgrind") {
      options.callgrind = false;
    } else if (argument == "--no-strace") {
      options.strace = false;
    } else {
      std::fprintf(stderr,
                   "usage: kestro_process_bench [--runs N] [--corpus DIR] [--kestro BINARY] [--no-callgrind] "
                   "[--no-strace]\n       kestro_process_bench --write-modules DIR\n");
      return 2;
    }
  }
  if (options.callgrind && !on_path("valgrind")) {
    std::printf("no valgrind: instruction counts left out\n");
    options.callgrind = false;
  }
  if (options.strace && !on_path("strace")) {
    std::printf("no strace: system calls left out\n");
    options.strace = false;
  }

  char scratch_name[] = "/tmp/kestro-bench-XXXXXX";
  if (mkdtemp(scratch_name) == nullptr) return 1;
  const fs::path scratch = scratch_name;

  std::vector<Module> modules;
  const fs::path module_folder = options.write_modules ? *options.write_modules : scratch;
  fs::create_directories(module_folder);
  for (std::size_t size : {1024, 4096, 16384}) {
    const Module module{"generated " + std::to_string(size / 1024) + " KB",
                        module_folder / ("generated-" + std::to_string(size) + ".pt3")};
    const Bytes bytes = generated_module(size);
    std::ofstream(module.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    modules.push_back(module);
  }
  if (options.write_modules) {
    fs::remove_all(scratch);
    return 0;
  }
  if (options.kestros.empty()) options.kestros.push_back(KESTRO_BINARY);
  for (std::size_t k = 0; k < options.kestros.size(); ++k) {
    if (options.kestros.size() > 1) std::printf("kestro %zu: ", k + 1);
    describe_binary(options.kestros[k], scratch);
  }
  std::error_code missing;
  std::optional<fs::path> largest;
  for (const auto& entry : fs::directory_iterator(options.corpus, missing)) {
    if (entry.path().extension() != ".pt3") continue;
    if (!largest || entry.file_size() > fs::file_size(*largest)) largest = entry.path();
  }
  if (largest) {
    modules.insert(modules.end() - 1, Module{"largest corpus module " + largest->filename().string(), *largest});
  } else {
    std::printf("no corpus at %s: its largest module is left out\n", options.corpus.c_str());
  }

  for (const Module& module : modules) measure(module, options, scratch);
  fs::remove_all(scratch);
  return 0;
}
