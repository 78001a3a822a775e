// A host that calls the library from its threads' exit destructors: C++
// thread_local objects and pthread key destructors, each made before or
// after the thread's first call, the keys before and after the library was
// opened with dlopen. The destructors set, get and ask the newest value of
// a key of their own, and one of them makes a call that fails in the file
// layer (a profile that is a directory), so that the thread's failure record
// is written while the thread ends.
//
// Exit status 0 when every destructor ran and every call answered as the
// profile says; a crash, a heap error or a wrong answer ends it otherwise.
// Usage: zdrel_thread_exit_host LIBRARY
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using RegisterProduct = int32_t (*)(const char*);
using SetSpecificString = int32_t (*)(const char*, const char*, const char*);
using GetSpecificString = int32_t (*)(const char*, const char*, char*, int32_t, uint32_t*);
using GetNewestString = int32_t (*)(const char*, char*, int32_t, char*, int32_t);

RegisterProduct g_register = nullptr;
SetSpecificString g_set = nullptr;
GetSpecificString g_get = nullptr;
GetNewestString g_newest = nullptr;

std::string g_profile_directory;  // where the profile lies
std::string g_broken_directory;   // where "zandurel.ini" is a directory: every call fails

constexpr int kMainThread = 0;
constexpr int kCases = 16;
// What each destructor found: empty until it ran, "ok" when every call answered.
std::string g_outcome[kCases];

std::string KeyOf(int id) { return "Exit" + std::to_string(id); }
std::string ValueOf(int id) { return "value of " + std::to_string(id); }

// A get whose profile cannot be read, as the failures a real host meets
// (a lock held too long, a full disk) are: the layer notes why. Only one
// thread runs at a time here, so the environment may be changed.
bool FailingGetFails() {
  setenv("ZDREL_PROFILE_DIR", g_broken_directory.c_str(), 1);
  char text[64] = "untouched";
  const int32_t result = g_get("Alpha", "City", text, sizeof text, nullptr);
  setenv("ZDREL_PROFILE_DIR", g_profile_directory.c_str(), 1);
  return result == 0 && std::strcmp(text, "untouched") == 0;
}

// The calls one destructor makes; "ok", or what went wrong.
std::string CallFromDestructor(int id, bool with_failure) {
  if (with_failure && !FailingGetFails()) return "the get of a broken profile did not fail";
  const std::string key = KeyOf(id);
  const std::string value = ValueOf(id);
  if (g_set("Alpha", key.c_str(), value.c_str()) != 1) return "set returned 0";
  char text[64] = "";
  for (int round = 0; round < 2; ++round) {  // the second from the thread's kept answer
    if (g_get("Alpha", key.c_str(), text, sizeof text, nullptr) != 1) return "get returned 0";
    if (value != text) return "get found \"" + std::string(text) + "\"";
  }
  char product[64] = "";
  if (g_newest(key.c_str(), text, sizeof text, product, sizeof product) != 1) return "newest returned 0";
  if (value != text || std::strcmp(product, "Alpha") != 0) return "newest found \"" + std::string(text) + "\"";
  if (with_failure && !FailingGetFails()) return "the second get of a broken profile did not fail";
  return "ok";
}

// A thread_local of the host whose destructor calls the library.
struct CallsAtExit {
  int id = -1;
  bool with_failure = false;
  ~CallsAtExit() {
    if (id < 0) return;
    const std::string outcome = CallFromDestructor(id, with_failure);
    if (id == kMainThread) {
      // The main thread's runs in exit(), after main has checked the others.
      if (outcome != "ok") {
        std::fprintf(stderr, "main thread's thread_local destructor: %s\n", outcome.c_str());
        _exit(1);
      }
      return;
    }
    g_outcome[id] = outcome;
  }
};
thread_local CallsAtExit t_first;   // made before the thread's first call, in the cases that say so
thread_local CallsAtExit t_second;  // made after it

pthread_key_t g_key_before_load;
pthread_key_t g_key_after_load;

void KeyDestructor(void* id) {
  const int case_id = static_cast<int>(reinterpret_cast<intptr_t>(id));
  g_outcome[case_id] = CallFromDestructor(case_id, false);
}

void SetKey(pthread_key_t key, int id) { pthread_setspecific(key, reinterpret_cast<void*>(static_cast<intptr_t>(id))); }

bool CallNow() {
  char text[64] = "";
  return g_get("Alpha", "City", text, sizeof text, nullptr) == 1 && std::strcmp(text, "Paris") == 0;
}

struct Case {
  const char* what;
  void (*body)(int id);
};

// Each case's thread: the order in which its destructors are made.
const Case kCasesRun[] = {
    {"a thread_local made before the first call",
     [](int id) {
       t_first.id = id;
       CallNow();
     }},
    {"a thread_local made after the first call",
     [](int id) {
       CallNow();
       t_second.id = id;
     }},
    {"a thread_local in a thread that never called before",
     [](int id) { t_first.id = id; }},
    {"a thread_local made before a failed call, failing again at exit",
     [](int id) {
       t_first.id = id;
       t_first.with_failure = true;
       FailingGetFails();
       CallNow();
     }},
    {"a key made before the library was opened, set after the first call",
     [](int id) {
       CallNow();
       SetKey(g_key_before_load, id);
     }},
    {"a key made before the library was opened, in a thread that never called",
     [](int id) { SetKey(g_key_before_load, id); }},
    {"a key made after the library was opened, set after the first call",
     [](int id) {
       CallNow();
       SetKey(g_key_after_load, id);
     }},
    {"a key made after the library was opened, in a thread that never called",
     [](int id) { SetKey(g_key_after_load, id); }},
};
constexpr int kThreadCases = sizeof kCasesRun / sizeof kCasesRun[0];
constexpr int kTogether = 4;  // the destructors of RunAllTogether
static_assert(1 + kThreadCases + kTogether <= kCases);

struct Started {
  int id;
  const Case* run;
};

void* RunCase(void* started) {
  const auto* what = static_cast<const Started*>(started);
  what->run->body(what->id);
  return nullptr;
}

// Every destructor in one thread: both thread_locals around the first call,
// and both keys.
void* RunAllTogether(void* first_id) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(first_id));
  t_first.id = id;
  CallNow();
  t_second.id = id + 1;
  SetKey(g_key_before_load, id + 2);
  SetKey(g_key_after_load, id + 3);
  return nullptr;
}

bool Resolve(void* library) {
  g_register = reinterpret_cast<RegisterProduct>(dlsym(library, "UP_RegisterProduct"));
  g_set = reinterpret_cast<SetSpecificString>(dlsym(library, "UP_SetSpecificString"));
  g_get = reinterpret_cast<GetSpecificString>(dlsym(library, "UP_GetSpecificString"));
  g_newest = reinterpret_cast<GetNewestString>(dlsym(library, "UP_GetNewestString"));
  return g_register != nullptr && g_set != nullptr && g_get != nullptr && g_newest != nullptr;
}

void RemoveDirectories() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(g_profile_directory).parent_path(), ignored);
}

bool MakeDirectories() {
  char pattern[] = "/tmp/zdrel-thread-exit-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  g_profile_directory = std::string(pattern) + "/profile";
  g_broken_directory = std::string(pattern) + "/broken";
  std::atexit(RemoveDirectories);  // runs after the main thread's thread_local destructors
  return mkdir(g_profile_directory.c_str(), 0700) == 0 && mkdir(g_broken_directory.c_str(), 0700) == 0 &&
         mkdir((g_broken_directory + "/zandurel.ini").c_str(), 0700) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!MakeDirectories()) return 3;
  setenv("ZDREL_PROFILE_DIR", g_profile_directory.c_str(), 1);
  t_first.id = kMainThread;  // before the main thread's first call
  if (pthread_key_create(&g_key_before_load, KeyDestructor) != 0) return 3;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  if (!Resolve(library) || pthread_key_create(&g_key_after_load, KeyDestructor) != 0) return 3;
  if (g_register("Alpha") != 1 || g_set("Alpha", "City", "Paris") != 1) return 4;

  int failures = 0;
  auto check = [&](int id, const char* what) {
    char text[64] = "";
    const bool stored = g_get("Alpha", KeyOf(id).c_str(), text, sizeof text, nullptr) == 1 && ValueOf(id) == text;
    if (g_outcome[id] == "ok" && stored) return;
    std::fprintf(stderr, "%s: %s%s\n", what, g_outcome[id].empty() ? "the destructor did not run" : g_outcome[id].c_str(),
                 stored ? "" : "; its value is not in the profile");
    ++failures;
  };
  for (int index = 0; index < kThreadCases; ++index) {
    Started started{index + 1, &kCasesRun[index]};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunCase, &started) != 0 || pthread_join(thread, nullptr) != 0) return 5;
    check(started.id, kCasesRun[index].what);
  }
  const int together = kThreadCases + 1;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunAllTogether, reinterpret_cast<void*>(static_cast<intptr_t>(together))) != 0 ||
      pthread_join(thread, nullptr) != 0) {
    return 5;
  }
  const char* const together_what[kTogether] = {"together: the thread_local made before the first call",
                                       "together: the thread_local made after it", "together: the key made before loading",
                                       "together: the key made after loading"};
  for (int offset = 0; offset < kTogether; ++offset) check(together + offset, together_what[offset]);
  std::printf("%d of %d destructors answered as the profile says\n", kThreadCases + kTogether - failures,
              kThreadCases + kTogether);
  return failures == 0 ? 0 : 1;
}
