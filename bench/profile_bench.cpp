// What a call costs: a write (lock, read, edit, new file, flush, rename), a
// read, and a newest-value query over a growing number of products, in time
// and in heap use (allocations and bytes per call, counted by the global
// operator new below).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "zdrel32.h"

namespace {
std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_allocated_bytes{0};
}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// Heap use of the timed loop, per call.
class HeapCounter {
 public:
  explicit HeapCounter(benchmark::State& state)
      : state_(state), allocations_(g_allocations.load()), bytes_(g_allocated_bytes.load()) {}
  ~HeapCounter() {
    const double calls = static_cast<double>(state_.iterations());
    if (calls == 0) return;
    state_.counters["allocs/call"] = static_cast<double>(g_allocations.load() - allocations_) / calls;
    state_.counters["heap_bytes/call"] = static_cast<double>(g_allocated_bytes.load() - bytes_) / calls;
  }
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

 private:
  benchmark::State& state_;
  size_t allocations_;
  size_t bytes_;
};

class ScratchProfile {
 public:
  ScratchProfile() {
    char pattern[] = "/tmp/zdrel-bench-XXXXXX";
    directory_ = mkdtemp(pattern);
    setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
  }
  ~ScratchProfile() { std::filesystem::remove_all(directory_); }
  ScratchProfile(const ScratchProfile&) = delete;
  ScratchProfile& operator=(const ScratchProfile&) = delete;

 private:
  std::string directory_;
};

void EnrolProducts(int count) {
  for (int i = 0; i < count; ++i) {
    const std::string product = "Product" + std::to_string(i);
    UP_RegisterProduct(product.c_str());
    UP_SetSpecificString(product.c_str(), "City", "Somewhere");
  }
}

void BM_SetSpecificString(benchmark::State& state) {
  ScratchProfile profile;
  EnrolProducts(static_cast<int>(state.range(0)));
  const HeapCounter heap(state);
  for (auto _ : state) benchmark::DoNotOptimize(UP_SetSpecificString("Product0", "City", "Elsewhere"));
}
BENCHMARK(BM_SetSpecificString)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_GetSpecificString(benchmark::State& state) {
  ScratchProfile profile;
  EnrolProducts(static_cast<int>(state.range(0)));
  char text[256];
  uint32_t timestamp = 0;
  const HeapCounter heap(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp));
  }
}
BENCHMARK(BM_GetSpecificString)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_GetNewestString(benchmark::State& state) {
  ScratchProfile profile;
  EnrolProducts(static_cast<int>(state.range(0)));
  char text[256];
  char product[64];
  const HeapCounter heap(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetNewestString("City", text, sizeof text, product, sizeof product));
  }
}
BENCHMARK(BM_GetNewestString)->Arg(1)->Arg(8)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
