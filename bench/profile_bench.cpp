// What a call costs, next to what the machine itself charges for the same
// work: a get and a newest query against one stat of the profile and one
// open-read-close of it, a set against the write path's floor (the same
// bytes to a new file, flushed, renamed, the directory flushed). Each runs
// with P = 1, 5, 20 and 60 enrolled products on profiles of 10 KB and 1 MB;
// bench/report.py turns the JSON output into ratios, a table and a plot.
// The rows named Desktop run again in a desktop session's environment (60
// variables, HOME among them in the middle, the profile's own variable
// absent), where every call finds the profile's directory from HOME.
// Heap use is counted per call by the global operator new below, and the
// peak memory of a process that reads a profile by a child that reports it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "privateprofile/ini_text.h"
#include "privateprofile/profile_location.h"
#include "profile/private_profile.h"
#include "storedvalue/stored_value.h"
#include "zdrel32.h"
#include "scratch_profile.h"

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

using namespace zdrel::bench;  // NOLINT: the fixtures are this program's own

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

void ProductsAndSizes(benchmark::internal::Benchmark* benchmark) {
  for (int64_t bytes : {int64_t{kSmall}, int64_t{kLarge}}) {
    for (int64_t products : {1, 5, 20, 60}) benchmark->Args({products, bytes});
  }
  benchmark->ArgNames({"products", "bytes"});
}

void BM_Stat(benchmark::State& state) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  const std::string path = profile.path();
  struct stat info {};
  for (auto _ : state) benchmark::DoNotOptimize(stat(path.c_str(), &info));
}
BENCHMARK(BM_Stat)->Apply(ProductsAndSizes);

void BM_OpenReadClose(benchmark::State& state) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::string bytes(static_cast<size_t>(state.range(1)) * 2, '\0');
  for (auto _ : state) {
    const int fd = open(profile.path().c_str(), O_RDONLY | O_CLOEXEC);
    while (read(fd, bytes.data(), bytes.size()) > 0) {
    }
    close(fd);
  }
}
BENCHMARK(BM_OpenReadClose)->Apply(ProductsAndSizes);

// The write path's floor: the profile's bytes to a new file, flushed,
// renamed over the profile, the directory flushed.
void BM_WriteFloor(benchmark::State& state) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::ifstream file(profile.path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (auto _ : state) WriteFloorOnce(profile, bytes);
}
BENCHMARK(BM_WriteFloor)->Apply(ProductsAndSizes)->Unit(benchmark::kMicrosecond);

void SetSpecificString(benchmark::State& state, Place place) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)),
                               Stamps::kAtOnce, place);
  const HeapCounter heap(state);
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_SetSpecificString("Product0", "City", (n++ % 2) ? "Elsewhere" : "Anywhere"));
  }
}
void BM_SetSpecificString(benchmark::State& state) { SetSpecificString(state, Place::kOwnVariable); }
void BM_SetSpecificStringDesktop(benchmark::State& state) { SetSpecificString(state, Place::kDesktop); }
BENCHMARK(BM_SetSpecificString)->Apply(ProductsAndSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetSpecificStringDesktop)->Apply(ProductsAndSizes)->Unit(benchmark::kMicrosecond);

void GetSpecificString(benchmark::State& state, Place place) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)),
                               Stamps::kAtOnce, place);
  char text[256];
  uint32_t timestamp = 0;
  const HeapCounter heap(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp));
  }
}
void BM_GetSpecificString(benchmark::State& state) { GetSpecificString(state, Place::kOwnVariable); }
void BM_GetSpecificStringDesktop(benchmark::State& state) { GetSpecificString(state, Place::kDesktop); }
BENCHMARK(BM_GetSpecificString)->Apply(ProductsAndSizes);
BENCHMARK(BM_GetSpecificStringDesktop)->Apply(ProductsAndSizes);

void GetNewestString(benchmark::State& state, Place place) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)),
                               Stamps::kAtOnce, place);
  char text[256];
  char product[64];
  const HeapCounter heap(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetNewestString("City", text, sizeof text, product, sizeof product));
  }
}
void BM_GetNewestString(benchmark::State& state) { GetNewestString(state, Place::kOwnVariable); }
void BM_GetNewestStringDesktop(benchmark::State& state) { GetNewestString(state, Place::kDesktop); }
BENCHMARK(BM_GetNewestString)->Apply(ProductsAndSizes);
BENCHMARK(BM_GetNewestStringDesktop)->Apply(ProductsAndSizes);

void GetNewestStringRising(benchmark::State& state, Place place) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)),
                               Stamps::kRising, place);
  char text[256];
  char product[64];
  const std::string last = "Product" + std::to_string(state.range(0) - 1);
  if (UP_GetNewestString("City", text, sizeof text, product, sizeof product) != 1 || last != product) {
    state.SkipWithError("the last product listed is not the newest");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetNewestString("City", text, sizeof text, product, sizeof product));
  }
}
void BM_GetNewestStringRising(benchmark::State& state) { GetNewestStringRising(state, Place::kOwnVariable); }
void BM_GetNewestStringRisingDesktop(benchmark::State& state) { GetNewestStringRising(state, Place::kDesktop); }
BENCHMARK(BM_GetNewestStringRising)->Apply(ProductsAndSizes);
BENCHMARK(BM_GetNewestStringRisingDesktop)->Apply(ProductsAndSizes);

// Finding where a bare profile name lies, alone: in the benchmark's own
// environment with the profile's variable set, and in a desktop session's.
void ProfilePath(benchmark::State& state, Place place) {
  const ScratchProfile profile(0, 0, Stamps::kAtOnce, place);
  std::string path;
  for (auto _ : state) benchmark::DoNotOptimize(zdrel::profile_location::ProfilePath("zandurel.ini", &path));
  if (path != profile.path()) state.SkipWithError("the profile was looked for elsewhere");
}
void BM_ProfilePath(benchmark::State& state) { ProfilePath(state, Place::kOwnVariable); }
void BM_ProfilePathDesktop(benchmark::State& state) { ProfilePath(state, Place::kDesktop); }
BENCHMARK(BM_ProfilePath);
BENCHMARK(BM_ProfilePathDesktop);

// The peak resident memory of a process that reads a profile of the given
// size with newest queries: a new process each time (this program again,
// run with --peak-memory), so that no run inherits another's peak; bytes 0
// is the empty profile the others compare with.
constexpr const char* kPeakMemoryFlag = "--peak-memory";
std::string g_self;

long PeakMemoryOfChild(const std::string& directory) {
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(report[1], 1);
    setenv("ZDREL_PROFILE_DIR", directory.c_str(), 1);
    execl(g_self.c_str(), g_self.c_str(), kPeakMemoryFlag, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  long kb = -1;
  char text[64] = {};
  if (read(report[0], text, sizeof text - 1) > 0) kb = std::atol(text);
  close(report[0]);
  waitpid(child, nullptr, 0);
  return kb;
}

// The high-water mark of this process's own memory (VmHWM): unlike
// getrusage's maxrss, which a process keeps across exec from the one that
// forked it, it starts afresh with the program.
int MeasurePeakMemory() {
  char text[256];
  for (int i = 0; i < 10; ++i) UP_GetNewestString("City", text, sizeof text, nullptr, 0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::printf("%ld\n", std::atol(line.c_str() + 6));
  }
  return 0;
}

void BM_PeakMemory(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const ScratchProfile profile(bytes == 0 ? 0 : 20, bytes);
  if (bytes == 0) std::filesystem::remove(profile.path());
  long peak_kb = 0;
  for (auto _ : state) peak_kb = PeakMemoryOfChild(profile.directory());
  if (peak_kb < 0) state.SkipWithError("the measuring child gave no figure");
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
}
BENCHMARK(BM_PeakMemory)->Arg(0)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->Iterations(3);

// Indexing a profile of 100,000 keys whose names are made of "@" and "`"
// alone, against as many ordinary names of the same length: names that
// differ only in the bit that tells a letter's case must not hash alike, or
// indexing them (and every lookup among them) walks all the others.
std::string ProfileOfNames(bool case_bit_names) {
  constexpr int kNames = 100000;
  constexpr int kLength = 17;  // 2^17 names of "@" and "`" to choose from
  std::string text = "[S]\r\n";
  for (int number = 0; number < kNames; ++number) {
    for (int bit = 0; bit < kLength; ++bit) {
      const bool set = (number >> bit) & 1;
      text.push_back(case_bit_names ? (set ? '`' : '@') : static_cast<char>('a' + (number >> bit) % 26));
    }
    text += "=v\r\n";
  }
  return text;
}

void BM_IndexNames(benchmark::State& state) {
  const std::string text = ProfileOfNames(state.range(0) != 0);
  for (auto _ : state) {
    const zdrel::ini_text::Index index(text);
    benchmark::DoNotOptimize(&index);
  }
  state.SetLabel(state.range(0) != 0 ? "names of @ and `" : "ordinary names");
}
BENCHMARK(BM_IndexNames)->Arg(0)->Arg(1)->ArgName("case_bit_names")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kPeakMemoryFlag) return MeasurePeakMemory();
  g_self = argv[0];
  size_t variables = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++variables;
  benchmark::AddCustomContext("environment_variables", std::to_string(variables));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
