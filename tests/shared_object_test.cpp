// The native shared object as an application loads it.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

using SharedObjectTest = ProfileTest;

TEST_F(SharedObjectTest, LoadingAndUnloadingLeavesNoProfile) {
  void* library = dlopen(ZDREL_SHARED_OBJECT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "UP_RegisterProduct"), nullptr);
  EXPECT_EQ(dlsym(library, "GetPrivateProfileStringA"), nullptr) << "our layer is not exported";
  using Wep = int32_t (*)(int32_t);
  const auto wep = reinterpret_cast<Wep>(dlsym(library, "WEP"));
  ASSERT_NE(wep, nullptr);
  EXPECT_EQ(wep(12345), 1);
  EXPECT_EQ(dlclose(library), 0);
  EXPECT_TRUE(std::filesystem::is_empty(directory_));
}

// A binding opens the library with dlopen once its process runs, when what
// is left of the process's static thread-local block may be very little
// (here none of the part kept for such libraries): the library still
// opens, and the first get of each thread answers.
TEST_F(SharedObjectTest, ALibraryOpenedLateLoadsWhereLittleStaticThreadLocalSpaceIsLeft) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "City", "Paris"), 1);
  ScopedEnvironment environment;
  environment.Set("GLIBC_TUNABLES", "glibc.rtld.optional_static_tls=0");
  char* const argv[] = {const_cast<char*>(ZDREL_LATE_LOADER), const_cast<char*>(ZDREL_SHARED_OBJECT), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, ZDREL_LATE_LOADER, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: dlopen refused the library (its message is above)";
}

}  // namespace
}  // namespace zdrel::testing
