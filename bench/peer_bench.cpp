// zdrel32 beside the libraries a user would pick instead, on the same
// profile in the same run: GLib's GKeyFile used exactly (loaded again
// whenever stat shows a change), libgit2's live configuration (which looks
// at the file's stat itself), inih, and GKeyFile's atomic save. Each row
// has its floor from the same run: one stat for a steady get, read and
// memchr over the file for a cold read, the write floor (the bytes to a new
// file, flushed, renamed, the directory flushed) for a set.
// bench/peer_report.py turns the JSON output into the comparison table.
//
// With --syscalls ROW BYTES the program sets the row's profile up, then
// makes one call between two marker calls (access of a name that does not
// exist), so that strace counts the system calls of that call alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <git2.h>
#include <glib.h>
#include <ini.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_profile.h"
#include "zdrel32.h"

extern char** environ;

namespace {

using zdrel::bench::kLarge;
using zdrel::bench::kSixtyMegabytes;
using zdrel::bench::kSmall;
using zdrel::bench::kTenMegabytes;
using zdrel::bench::ScratchProfile;

constexpr int kProducts = 20;

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same profile in git's configuration syntax: names of letters, digits
// and '-', values quoted.
std::string AsGitConfig(const std::string& ini) {
  std::istringstream lines(ini);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      out += line + "\n";
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    std::string value;
    for (const char c : line.substr(equals + 1)) {
      if (c == '"' || c == '\\') value += '\\';
      value += c;
    }
    out += "\t" + name + " = \"" + value + "\"\n";
  }
  return out;
}

// Moves the file's stamp (its modification time, and so its change time)
// without changing a byte, so that the next read must read it afresh.
void Touch(const std::string& path, int64_t* seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {++*seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A GKeyFile kept as an application keeps one it wants exact: loaded again
// whenever stat shows another file or another change.
class StatCachedKeyFile {
 public:
  explicit StatCachedKeyFile(std::string path) : path_(std::move(path)) {}
  ~StatCachedKeyFile() {
    if (file_ != nullptr) g_key_file_free(file_);
  }
  StatCachedKeyFile(const StatCachedKeyFile&) = delete;
  StatCachedKeyFile& operator=(const StatCachedKeyFile&) = delete;
  GKeyFile* Current() {
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) return nullptr;
    if (file_ == nullptr || info.st_ino != stamp_.st_ino || info.st_size != stamp_.st_size ||
        info.st_mtim.tv_sec != stamp_.st_mtim.tv_sec || info.st_mtim.tv_nsec != stamp_.st_mtim.tv_nsec ||
        info.st_ctim.tv_sec != stamp_.st_ctim.tv_sec || info.st_ctim.tv_nsec != stamp_.st_ctim.tv_nsec) {
      if (file_ != nullptr) g_key_file_free(file_);
      file_ = g_key_file_new();
      g_key_file_load_from_file(file_, path_.c_str(), G_KEY_FILE_NONE, nullptr);
      stamp_ = info;
    }
    return file_;
  }

 private:
  std::string path_;
  GKeyFile* file_ = nullptr;
  struct stat stamp_ {};
};

// A caller's buffer filled from a GLib string, as our get fills one. Values
// are read raw (g_key_file_get_value): a stored value holds bytes of the
// ANSI code page, which g_key_file_get_string refuses as not UTF-8.
bool CopyOut(gchar* value, char* text, size_t size) {
  if (value == nullptr) return false;
  g_strlcpy(text, value, size);
  g_free(value);
  return true;
}

void BM_Stat(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  const std::string path = profile.path();
  struct stat info {};
  for (auto _ : state) benchmark::DoNotOptimize(stat(path.c_str(), &info));
}
BENCHMARK(BM_Stat)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes");

void BM_ZdrelGet(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  char text[256];
  uint32_t timestamp = 0;
  for (auto _ : state) benchmark::DoNotOptimize(UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp));
  if (UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp) != 1) state.SkipWithError("no value");
}
BENCHMARK(BM_ZdrelGet)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes");

void BM_KeyFileGet(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  StatCachedKeyFile file(profile.path());
  char text[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyOut(g_key_file_get_value(file.Current(), "Product0", "City", nullptr), text, sizeof text));
  }
}
BENCHMARK(BM_KeyFileGet)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes");

// Keys of one product asked by turns, as a program reading its settings
// does: an answer kept for the last key asked alone does not serve them.
void SizesAndKeys(benchmark::internal::Benchmark* benchmark) {
  for (int64_t bytes : {int64_t{kSmall}, int64_t{kLarge}}) {
    for (int64_t keys : {2, 8}) benchmark->Args({keys, bytes});
  }
  benchmark->ArgNames({"keys", "bytes"});
}

std::vector<std::string> KeyNames(int keys) {
  std::vector<std::string> names;
  for (int key = 0; key < keys; ++key) names.push_back(ScratchProfile::KeyName(key));
  return names;
}

void BM_ZdrelGetByTurns(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const auto profile = ScratchProfile::AsText(kProducts, keys, static_cast<size_t>(state.range(1)));
  const std::vector<std::string> names = KeyNames(keys);
  char text[256];
  uint32_t timestamp = 0;
  size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetSpecificString("Product0", names[turn].c_str(), text, sizeof text, &timestamp));
    turn = turn + 1 == names.size() ? 0 : turn + 1;
  }
  for (const std::string& name : names) {
    if (UP_GetSpecificString("Product0", name.c_str(), text, sizeof text, &timestamp) != 1) state.SkipWithError("no value");
  }
}
BENCHMARK(BM_ZdrelGetByTurns)->Apply(SizesAndKeys);

void BM_KeyFileGetByTurns(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const auto profile = ScratchProfile::AsText(kProducts, keys, static_cast<size_t>(state.range(1)));
  const std::vector<std::string> names = KeyNames(keys);
  StatCachedKeyFile file(profile->path());
  char text[256];
  size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CopyOut(g_key_file_get_value(file.Current(), "Product0", names[turn].c_str(), nullptr), text, sizeof text));
    turn = turn + 1 == names.size() ? 0 : turn + 1;
  }
}
BENCHMARK(BM_KeyFileGetByTurns)->Apply(SizesAndKeys);

// A get inside the step of the file's times after another program's
// write: the file changed (its times moved), one get made, then the timed
// one, of the other key. A version read so soon after a change cannot be
// kept, so every get there reads the file; GKeyFile trusts its stat.
// The untimed first get reads the whole file, GKeyFile's parses it: the
// iterations are counted out, or the timed few microseconds would take
// minutes of parsing to add up to the minimum time.
void BM_ZdrelGetAfterWrite(benchmark::State& state) {
  const auto profile = ScratchProfile::AsText(kProducts, 2, static_cast<size_t>(state.range(0)));
  char text[256];
  uint32_t timestamp = 0;
  int64_t seconds = 1000000000;
  for (auto _ : state) {
    state.PauseTiming();
    Touch(profile->path(), &seconds);
    UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp);
    state.ResumeTiming();
    benchmark::DoNotOptimize(UP_GetSpecificString("Product0", "Town", text, sizeof text, &timestamp));
  }
}
BENCHMARK(BM_ZdrelGetAfterWrite)->Arg(kSmall)->ArgName("bytes")->Iterations(2000);
BENCHMARK(BM_ZdrelGetAfterWrite)->Arg(kLarge)->ArgName("bytes")->Iterations(200);

void BM_KeyFileGetAfterWrite(benchmark::State& state) {
  const auto profile = ScratchProfile::AsText(kProducts, 2, static_cast<size_t>(state.range(0)));
  StatCachedKeyFile file(profile->path());
  char text[256];
  int64_t seconds = 1000000000;
  for (auto _ : state) {
    state.PauseTiming();
    Touch(profile->path(), &seconds);
    CopyOut(g_key_file_get_value(file.Current(), "Product0", "City", nullptr), text, sizeof text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(CopyOut(g_key_file_get_value(file.Current(), "Product0", "Town", nullptr), text, sizeof text));
  }
}
BENCHMARK(BM_KeyFileGetAfterWrite)->Arg(kSmall)->ArgName("bytes")->Iterations(2000);
BENCHMARK(BM_KeyFileGetAfterWrite)->Arg(kLarge)->ArgName("bytes")->Iterations(200);

// The first N gets of different products after a change, once the step of
// the file's times has passed (so that what they read may be kept), timed
// together; N = 1 is the cold first get they are held against. Each
// iteration sleeps past the step untimed, so the iterations are counted
// out rather than left to the minimum time.
constexpr auto kPastTheStep = std::chrono::milliseconds(30);

void BM_ZdrelFirstGets(benchmark::State& state) {
  const int gets = static_cast<int>(state.range(0));
  const auto profile = ScratchProfile::AsText(kProducts, 1, static_cast<size_t>(state.range(1)));
  std::vector<std::string> products;
  for (int i = 0; i < gets; ++i) products.push_back("Product" + std::to_string(i));
  char text[256];
  uint32_t timestamp = 0;
  int64_t seconds = 1000000000;
  for (auto _ : state) {
    state.PauseTiming();
    Touch(profile->path(), &seconds);
    std::this_thread::sleep_for(kPastTheStep);
    state.ResumeTiming();
    for (const std::string& product : products) {
      benchmark::DoNotOptimize(UP_GetSpecificString(product.c_str(), "City", text, sizeof text, &timestamp));
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_ZdrelFirstGets)->ArgsProduct({{1, 2, 10}, {int64_t{kLarge}}})->ArgNames({"gets", "bytes"})
    ->Iterations(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZdrelFirstGets)->ArgsProduct({{1, 2, 10}, {int64_t{kTenMegabytes}}})->ArgNames({"gets", "bytes"})
    ->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZdrelFirstGets)->ArgsProduct({{1, 2, 10}, {int64_t{kSixtyMegabytes}}})->ArgNames({"gets", "bytes"})
    ->Iterations(4)->Unit(benchmark::kMicrosecond);

// libgit2's live configuration of a copy of the profile in git's syntax
// (*out_path), or null.
git_config* OpenGitCopy(const ScratchProfile& profile, std::string* out_path) {
  *out_path = profile.path() + ".gitconfig";
  WriteWhole(*out_path, AsGitConfig(ReadWhole(profile.path())));
  git_config* config = nullptr;
  return git_config_open_ondisk(&config, out_path->c_str()) == 0 ? config : nullptr;
}

void BM_Git2Get(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  std::string path;
  git_config* config = OpenGitCopy(profile, &path);
  if (config == nullptr) return state.SkipWithError("libgit2 refused the file");
  git_buf value = GIT_BUF_INIT;
  for (auto _ : state) {
    benchmark::DoNotOptimize(git_config_get_string_buf(&value, config, "Product0.City"));
    git_buf_dispose(&value);
  }
  git_config_free(config);
}
BENCHMARK(BM_Git2Get)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes");

// The cold read's floor: the file read whole and every line end found.
void BM_ReadScan(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  std::string bytes(static_cast<size_t>(state.range(0)) * 2, '\0');
  for (auto _ : state) {
    const int fd = open(profile.path().c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t length = read(fd, bytes.data(), bytes.size());
    close(fd);
    size_t lines = 0;
    for (const char* at = bytes.data(); length > 0;) {
      at = static_cast<const char*>(std::memchr(at, '\n', bytes.data() + length - at));
      if (at == nullptr) break;
      ++at;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadScan)->Arg(kSmall)->Arg(kLarge)->Arg(kTenMegabytes)->Arg(kSixtyMegabytes)->ArgName("bytes")
    ->Unit(benchmark::kMicrosecond);

// The value read lies in the file's last section, so that the read scans the
// whole text, as the peers' parsers do: a value near the start would be
// found by a scan that stops at the end of its section.
void BM_ZdrelColdRead(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  UP_RegisterProduct("Latest");
  UP_SetSpecificString("Latest", "City", "Lastville");
  char text[256];
  uint32_t timestamp = 0;
  int64_t seconds = 1000000000;
  for (auto _ : state) {
    Touch(profile.path(), &seconds);
    benchmark::DoNotOptimize(UP_GetSpecificString("Latest", "City", text, sizeof text, &timestamp));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZdrelColdRead)->Arg(kLarge)->Arg(kTenMegabytes)->Arg(kSixtyMegabytes)->ArgName("bytes")
    ->Unit(benchmark::kMicrosecond);

void BM_KeyFileColdRead(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  StatCachedKeyFile file(profile.path());
  char text[256];
  int64_t seconds = 1000000000;
  for (auto _ : state) {
    Touch(profile.path(), &seconds);
    benchmark::DoNotOptimize(CopyOut(g_key_file_get_value(file.Current(), "Product0", "City", nullptr), text, sizeof text));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyFileColdRead)->Arg(kLarge)->ArgName("bytes");

void BM_Git2ColdRead(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  std::string path;
  git_config* config = OpenGitCopy(profile, &path);
  if (config == nullptr) return state.SkipWithError("libgit2 refused the file");
  git_buf value = GIT_BUF_INIT;
  int64_t seconds = 1000000000;
  for (auto _ : state) {
    Touch(path, &seconds);
    benchmark::DoNotOptimize(git_config_get_string_buf(&value, config, "Product0.City"));
    git_buf_dispose(&value);
  }
  git_config_free(config);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Git2ColdRead)->Arg(kLarge)->ArgName("bytes");

int FindCity(void* user, const char* section, const char* name, const char* value) {
  if (std::strcmp(section, "Product0") != 0 || std::strcmp(name, "City") != 0) return 1;
  g_strlcpy(static_cast<char*>(user), value, 256);
  return 1;  // read on: a later entry of the same name would win
}

void BM_InihColdRead(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  char text[256];
  for (auto _ : state) benchmark::DoNotOptimize(ini_parse(profile.path().c_str(), FindCity, text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InihColdRead)->Arg(kLarge)->ArgName("bytes");

void BM_WriteFloor(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  const std::string bytes = ReadWhole(profile.path());
  for (auto _ : state) zdrel::bench::WriteFloorOnce(profile, bytes);
}
BENCHMARK(BM_WriteFloor)->Arg(kSmall)->Arg(kLarge)->Arg(kTenMegabytes)->Arg(kSixtyMegabytes)->ArgName("bytes")
    ->Unit(benchmark::kMicrosecond);

void BM_ZdrelSet(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(UP_SetSpecificString("Product0", "City", (n++ % 2) ? "Elsewhere" : "Anywhere"));
}
BENCHMARK(BM_ZdrelSet)->Arg(kSmall)->Arg(kLarge)->Arg(kTenMegabytes)->Arg(kSixtyMegabytes)->ArgName("bytes")
    ->Unit(benchmark::kMicrosecond);

// GKeyFile's atomic save of the one changed entry (g_file_set_contents:
// a new file, written, flushed, renamed), on a copy of the same profile.
void BM_KeyFileSave(benchmark::State& state) {
  const ScratchProfile profile(kProducts, static_cast<size_t>(state.range(0)));
  const std::string path = profile.path() + ".keyfile";
  WriteWhole(path, ReadWhole(profile.path()));
  GKeyFile* file = g_key_file_new();
  g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  int n = 0;
  for (auto _ : state) {
    g_key_file_set_string(file, "Product0", "City", (n++ % 2) ? "Elsewhere" : "Anywhere");
    benchmark::DoNotOptimize(g_key_file_save_to_file(file, path.c_str(), nullptr));
  }
  g_key_file_free(file);
}
BENCHMARK(BM_KeyFileSave)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->Unit(benchmark::kMicrosecond);

void BM_ZdrelNewest(benchmark::State& state) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), kSmall);
  char text[256];
  char product[64];
  for (auto _ : state) benchmark::DoNotOptimize(UP_GetNewestString("City", text, sizeof text, product, sizeof product));
}
BENCHMARK(BM_ZdrelNewest)->Arg(20)->Arg(60)->ArgName("products");

// The same walk on a stat-cached GKeyFile: every product listed, its value
// read, the greatest kept (the values' texts stand in for their times).
void KeyFileNewest(GKeyFile* current, const char* key, char* text, size_t size) {
  gchar** products = g_key_file_get_keys(current, "Products", nullptr, nullptr);
  text[0] = '\0';
  for (gchar** product = products; product != nullptr && *product != nullptr; ++product) {
    if (g_key_file_get_integer(current, "Products", *product, nullptr) != 1) continue;
    gchar* value = g_key_file_get_value(current, *product, key, nullptr);
    if (value != nullptr && std::strcmp(value, text) > 0) g_strlcpy(text, value, size);
    g_free(value);
  }
  g_strfreev(products);
}

void BM_KeyFileNewest(benchmark::State& state) {
  const ScratchProfile profile(static_cast<int>(state.range(0)), kSmall);
  StatCachedKeyFile file(profile.path());
  char text[256];
  for (auto _ : state) {
    KeyFileNewest(file.Current(), "City", text, sizeof text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_KeyFileNewest)->Arg(20)->Arg(60)->ArgName("products");

// Newest queries of two keys by turns over 1 to 1,000 products, so that
// the answer kept for the last key asked does not serve the next.
void BM_ZdrelNewestByTurns(benchmark::State& state) {
  const auto profile = ScratchProfile::AsText(static_cast<int>(state.range(0)), 2, kSmall);
  const char* const keys[] = {"City", "Town"};
  char text[256];
  char product[64];
  size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UP_GetNewestString(keys[turn], text, sizeof text, product, sizeof product));
    turn ^= 1;
  }
  if (UP_GetNewestString("Town", text, sizeof text, product, sizeof product) != 1) state.SkipWithError("no value");
}
BENCHMARK(BM_ZdrelNewestByTurns)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->ArgName("products");

void BM_KeyFileNewestByTurns(benchmark::State& state) {
  const auto profile = ScratchProfile::AsText(static_cast<int>(state.range(0)), 2, kSmall);
  StatCachedKeyFile file(profile->path());
  const char* const keys[] = {"City", "Town"};
  char text[256];
  size_t turn = 0;
  for (auto _ : state) {
    KeyFileNewest(file.Current(), keys[turn], text, sizeof text);
    benchmark::DoNotOptimize(text);
    turn ^= 1;
  }
}
BENCHMARK(BM_KeyFileNewestByTurns)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->ArgName("products");

// A C program that makes one get and ends, started and waited for; its
// argument is the profile's path, which ours finds by itself.
void RunProgram(benchmark::State& state, const char* program) {
  const ScratchProfile profile(kProducts, kSmall);
  std::string path = profile.path();
  char* const argv[] = {const_cast<char*>(program), path.data(), nullptr};
  for (auto _ : state) {
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return state.SkipWithError("the program failed");
    }
  }
}
void BM_ProgramZdrel(benchmark::State& state) { RunProgram(state, ZDREL_ONE_GET_ZDREL); }
void BM_ProgramInih(benchmark::State& state) { RunProgram(state, ZDREL_ONE_GET_INIH); }
void BM_ProgramGlib(benchmark::State& state) { RunProgram(state, ZDREL_ONE_GET_GLIB); }
BENCHMARK(BM_ProgramZdrel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramInih)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramGlib)->Unit(benchmark::kMicrosecond);

void Marker(const char* name) { access(name, F_OK); }

int CountedCall(const std::string& row, size_t bytes) {
  const ScratchProfile profile(kProducts, bytes);
  const std::string copy = profile.path() + ".keyfile";
  WriteWhole(copy, ReadWhole(profile.path()));
  GKeyFile* file = g_key_file_new();
  g_key_file_load_from_file(file, copy.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  UP_SetSpecificString("Product0", "City", "Anywhere");  // the first save of a process is like any other
  g_key_file_set_string(file, "Product0", "City", "Elsewhere");
  g_key_file_save_to_file(file, copy.c_str(), nullptr);
  char text[256];
  uint32_t timestamp = 0;
  UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp);
  Marker("/zdrel-bench-begin");
  int result = 2;
  if (row == "zdrel-set") result = UP_SetSpecificString("Product0", "City", "Elsewhere") == 1 ? 0 : 1;
  if (row == "keyfile-save") {
    g_key_file_set_string(file, "Product0", "City", "Anywhere");
    result = g_key_file_save_to_file(file, copy.c_str(), nullptr) ? 0 : 1;
  }
  if (row == "zdrel-get") result = UP_GetSpecificString("Product0", "City", text, sizeof text, &timestamp) == 1 ? 0 : 1;
  Marker("/zdrel-bench-end");
  g_key_file_free(file);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  git_libgit2_init();
  if (argc == 4 && std::string(argv[1]) == "--syscalls") return CountedCall(argv[2], std::stoul(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  git_libgit2_shutdown();
  return 0;
}
