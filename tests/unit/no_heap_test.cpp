// The conversion path allocates nothing on the heap: the run's records are
// static, the IT module and the report stream straight into their files.
//
// The linker wraps operator new, new[] and the malloc family for the objects
// of this binary and the converter's library (--wrap), so every allocation
// that code asks for passes a counter; the C library's own use of the heap
// inside fopen stays out of the count, and the real allocators stay those of
// the sanitizers or valgrind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

#include "base/console_text.h"
#include "driver/run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

extern "C" {
void* __real__Znwm(std::size_t size);
void* __real__Znam(std::size_t size);
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

void* __wrap__Znwm(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __real__Znwm(size);
}
void* __wrap__Znam(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __real__Znam(size);
}
void* __wrap_malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(block, size);
}
}

namespace kestro::testing {
namespace {

TEST(NoHeap, CounterSeesAnAllocation) {
  const long before = allocations.load();
  auto* text = new std::string(100, 'x');
  EXPECT_GT(allocations.load() - before, 0);
  delete text;
}

TEST(NoHeap, AWholeRunWithReportAllocatesNothing) {
  ScratchDir dir;
  const Bytes module = Pt3Builder()
                           .title("heap")
                           .positions({0, 1, 0})
                           .loop(1)
                           .pattern(0, "B1 01 D1 CC 01 60 01 10 00 C0 D0 00", "B1 02 25 D2 61 D0 00", "B1 04 D0 00")
                           .pattern(1, "B1 01 09 60 05 " + repeat_hex("D0", 40) + " 00", "B1 41 D0 00", "B1 41 D0 00")
                           .sample(1, {0, {{0x80, 0x0F, 1}}})
                           .ornament(1, {0, {0, 12}})
                           .build();
  write_file(dir / "song.pt3", module);
  const std::string pt3 = (dir / "song.pt3").string(), it = (dir / "song.it").string(),
                    txt = (dir / "song.txt").string();
  std::FILE* silent = std::fopen("/dev/null", "w");
  ASSERT_NE(silent, nullptr);
  set_console(silent);
  // Without and with the chip sounds, whose instruments and samples are
  // derived in the run's records too.
  for (const bool chip_sounds : {false, true}) {
    SCOPED_TRACE(chip_sounds ? "with /s" : "without /s");
    const char* plain[] = {"/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", pt3.c_str(), it.c_str(), txt.c_str()};
    const char* chip[] = {"/s", "/v1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", pt3.c_str(), it.c_str(), txt.c_str()};
    const long before = allocations.load();
    // In this process, not the binary.
    const int exit_code = chip_sounds ? kestro::run_kestro(5, chip) : kestro::run_kestro(4, plain);
    const long during = allocations.load() - before;
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(during, 0) << "allocations during the run";
  }
  set_console(nullptr);
  std::fclose(silent);
}

}  // namespace
}  // namespace kestro::testing
