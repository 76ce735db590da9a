// libFuzzer target: the whole conversion of one input, as the program runs
// it — loading, song order, every used pattern decoded, the IT module and the
// text report written to files — through the run driver itself, so the
// input meets exactly the checks a user's file meets.
//
// The failure path throws RunEnded and run_kestro catches it, so a refused
// input returns here like a converted one. run_kestro starts every run from
// clean records (built-in volume table, empty song order; the module image
// is refilled by loading, the grid cleared per pattern), so no input sees
// what the one before left.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console_text.h"
#include "driver/run.h"

namespace {

// Files of one run, in a directory made once per process (one per fuzzing
// job, so parallel jobs never share files).
struct Scratch {
  std::string directory, pt3_file, it_file, text_file;
};
Scratch scratch;

void remove_scratch() {
  for (const std::string* file : {&scratch.pt3_file, &scratch.it_file, &scratch.text_file}) unlink(file->c_str());
  rmdir(scratch.directory.c_str());
}

void make_scratch() {
  // Memory-backed when the system has it: the run writes its files per input.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/kestro-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("kestro_fuzz: mkdtemp");
    std::abort();
  }
  scratch.directory = pattern;
  scratch.pt3_file = pattern + "/in.pt3";
  scratch.it_file = pattern + "/out.it";
  scratch.text_file = pattern + "/out.txt";
  std::atexit(remove_scratch);
}

void write_input(const std::uint8_t* data, std::size_t size) {
  const int fd = open(scratch.pt3_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < size;) {
    const ssize_t got = write(fd, data + done, size - done);
    written = got > 0;
    if (written) done += static_cast<std::size_t>(got);
  }
  if (fd < 0 || close(fd) != 0 || !written) {
    std::perror("kestro_fuzz: writing the input");
    std::abort();
  }
}

// Byte 29 is the last byte of the header text before the title; modules
// carry a space there, so real inputs run without the option. Its low two
// bits choose the command line: 1 adds a volume option made of header text
// bytes 14..28 (a value of 65 is refused), 2 leaves the report out.
constexpr std::size_t selector_at = 29;
constexpr std::size_t option_values_at = 14;

// "/v" or "/V" and 15 values, separated by commas or spaces by bit 2.
void volume_option_from(const std::uint8_t* data, char (&option)[96]) {
  const std::uint8_t selector = data[selector_at];
  int at = std::snprintf(option, sizeof option, "/%c", (selector & 8) != 0 ? 'V' : 'v');
  for (std::size_t i = 0; i < 15; ++i) {
    const char* separator = i == 0 ? "" : ((selector & 4) != 0 ? " " : ",");
    at += std::snprintf(option + at, sizeof option - static_cast<std::size_t>(at), "%s%u", separator,
                        static_cast<unsigned>(data[option_values_at + i] % 66));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_scratch();
  // The banner and the messages of every run: nobody reads them here.
  std::FILE* silent = std::fopen("/dev/null", "w");
  if (silent == nullptr) std::abort();
  kestro::set_console(silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_input(data, size);
  const std::uint8_t selector = size > selector_at ? data[selector_at] & 3 : 0;
  char option[96];
  const char* arguments[4];
  int count = 0;
  if (selector == 1) {
    volume_option_from(data, option);
    arguments[count++] = option;
  }
  arguments[count++] = scratch.pt3_file.c_str();
  arguments[count++] = scratch.it_file.c_str();
  if (selector != 2) arguments[count++] = scratch.text_file.c_str();

  const int exit_code = kestro::run_kestro(count, arguments);
  // Only the two exit codes exist; anything else is a fault of the driver.
  if (exit_code != 0 && exit_code != 1) std::abort();

  // One input in 32 (by its length) once more with the chip sounds (/s),
  // whose song walk and instrument derivation read further into the module;
  // they cost some thirty plain conversions, so not every input gets them.
  if (size % 32 != 0) return 0;
  const char* chip_arguments[5] = {"/s"};
  for (int i = 0; i < count; ++i) chip_arguments[i + 1] = arguments[i];
  const int chip_exit_code = kestro::run_kestro(count + 1, chip_arguments);
  if (chip_exit_code != 0 && chip_exit_code != 1) std::abort();
  return 0;
}
