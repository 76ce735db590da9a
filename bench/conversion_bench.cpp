// Conversion speed and memory. Run: build/test/bench/kestro_bench
//
// Counters: heap_allocs is the number of operator new calls per iteration in
// the conversion itself (expected 0: the run's records are static and the IT
// module is assembled in a buffer of the run); max_rss_kib is the process's peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/volume_table.h"
#include "it/it_writer.h"
#include "pt3/module_image.h"
#include "pt3/pattern_decoder.h"
#include "pt3/song_order.h"
#include "song/song.h"
#include "translate/translate_song.h"
#include "tests/support/pt3_builder.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counting operator new; GCC takes the replaced pair for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kestro::testing::Pt3Builder;

// A busy channel stream of `rows` rows: notes, samples, volumes, ornaments,
// envelopes and a special command every few rows.
std::string busy_stream(int rows, int seed) {
  std::string hex = "B1 01";
  char byte[64];
  for (int r = 0; r < rows; ++r) {
    const int note = 0x50 + (r * 7 + seed * 5) % 96;
    std::snprintf(byte, sizeof byte, " %02X C%X 4%X", 0xD1 + (r + seed) % 31, 1 + (r + seed) % 15, r % 16);
    hex += byte;
    if (r % 5 == 0) hex += " 01";             // tone slide
    if (r % 7 == 3) hex += " B4 01 20";       // envelope with period
    std::snprintf(byte, sizeof byte, " %02X", note);
    hex += byte;
    if (r % 5 == 0) hex += " 02 10 00";       // its delay and step
  }
  return hex + " 00";
}

kestro::testing::Bytes busy_module() {
  Pt3Builder builder;
  std::vector<int> positions;
  for (int p = 0; p < 12; ++p) {
    builder.pattern(p, busy_stream(64, p), busy_stream(64, p + 1), busy_stream(64, p + 2));
  }
  for (int i = 0; i < 48; ++i) positions.push_back(i % 12);
  return builder.title("Benchmark").author("kestro").tempo(4).positions(positions).build();
}

struct Fixture {
  kestro::ModuleImage image;
  kestro::SongOrder order;
  kestro::RowGrid grid;
  kestro::Song song;
  kestro::ItModuleBuffer buffer;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* made = new Fixture{};
    const auto bytes = busy_module();
    kestro::load_module_from_memory(bytes.data(), bytes.size(), made->image);
    kestro::build_song_order(made->image, made->order);
    return made;
  }();
  return *f;
}

void report_memory(benchmark::State& state, long allocations_before) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["heap_allocs"] = benchmark::Counter(
      static_cast<double>(allocations.load() - allocations_before), benchmark::Counter::kAvgIterations);
  state.counters["max_rss_kib"] = static_cast<double>(usage.ru_maxrss);
}

void BM_DecodePattern(benchmark::State& state) {
  Fixture& f = fixture();
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestro::decode_pattern_channels(f.image, f.grid, 0));
  }
  report_memory(state, before);
  state.SetItemsProcessed(state.iterations() * 64);  // rows
}
BENCHMARK(BM_DecodePattern);

void BM_WriteItModule(benchmark::State& state) {
  Fixture& f = fixture();
  std::FILE* sink = std::tmpfile();
  long bytes = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    std::rewind(sink);
    kestro::translate_song(f.image, f.order, kestro::builtin_volume_table, nullptr, f.grid, f.song);
    kestro::write_it_stream(sink, f.song, f.buffer);
    bytes = std::ftell(sink);
  }
  report_memory(state, before);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["it_bytes"] = static_cast<double>(bytes);
  std::fclose(sink);
}
BENCHMARK(BM_WriteItModule);

}  // namespace

BENCHMARK_MAIN();
