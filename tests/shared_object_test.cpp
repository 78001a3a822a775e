// The native shared object as an application loads it.
#include <dlfcn.h>

#include <filesystem>

#include "test_support.h"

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

}  // namespace
}  // namespace zdrel::testing
