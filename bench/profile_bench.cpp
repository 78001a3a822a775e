// What a call costs: a write (lock, read, edit, new file, flush, rename), a
// read, and a newest-value query over a growing number of products.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zdrel32.h"

namespace {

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
  for (auto _ : state) benchmark::DoNotOptimize(UP_SetSpecificString("Product0", "City", "Elsewhere"));
}
BENCHMARK(BM_SetSpecificString)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_GetSpecificString(benchmark::State& state) {
  ScratchProfile profile;
  EnrolProducts(static_cast<int>(state.range(0)));
  char text[256];
  uint32_t timestamp = 0;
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
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetNewestString("City", text, sizeof text, product, sizeof product));
  }
}
BENCHMARK(BM_GetNewestString)->Arg(1)->Arg(8)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
