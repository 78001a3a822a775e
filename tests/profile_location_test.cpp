// Where a bare profile name lies, read from the environment afresh at every
// call: whatever a host does to its environment between two calls (setenv,
// unsetenv, a string given to putenv and changed in place later) is
// followed by the very next call, and only the exact names count.
#include "privateprofile/profile_location.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

std::string PathOf(const char* file_name = "zandurel.ini") {
  std::string path;
  return profile_location::ProfilePath(file_name, &path) ? path : "(none)";
}

// The three variables the location is read from, put back as they were
// (the test fixture's own ZDREL_PROFILE_DIR among them) after each test.
class LocationTest : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    environment_.emplace();
    for (const char* name : {"ZDREL_PROFILE_DIR", "XDG_CONFIG_HOME", "HOME"}) environment_->Set(name, nullptr);
  }
  void TearDown() override {
    environment_.reset();
    ProfileTest::TearDown();
  }

 private:
  std::optional<ScopedEnvironment> environment_;
};

TEST(ProfileLocation, OnlyTheExactNamesCountAndTheFirstDefinitionHolds) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    const char* expected;
  };
  const Case cases[] = {
      {"a longer name before HOME", {"HOMEBREW_PREFIX=/brew", "HOME=/h"}, "/h/.config/zandurel.ini"},
      {"names HOME begins", {"HOMEDIR=/x", "HOM=/y", "home=/z", "HOME", "HOME=/h"}, "/h/.config/zandurel.ini"},
      {"two definitions of HOME", {"PATH=/bin", "HOME=/first", "HOME=/second"}, "/first/.config/zandurel.ini"},
      {"names the XDG variable begins, or that begin it",
       {"XDG_CONFIG_HOMES=/x", "XDG_CONFIG_DIRS=/etc/xdg", "XDG_CONFIG_HOM=/y", "HOME=/h"},
       "/h/.config/zandurel.ini"},
      {"the XDG variable after HOME", {"HOME=/h", "XDG_CONFIG_HOME=/c"}, "/c/zandurel.ini"},
      {"an empty first XDG definition counts as none, the second is not read",
       {"XDG_CONFIG_HOME=", "XDG_CONFIG_HOME=/c", "HOME=/h"}, "/h/.config/zandurel.ini"},
      {"a relative XDG directory", {"XDG_CONFIG_HOME=rel", "HOME=/h"}, "/h/.config/zandurel.ini"},
      {"the profile's variable last", {"HOME=/h", "XDG_CONFIG_HOME=/c", "ZDREL_PROFILE_DIR=/p"}, "/p/zandurel.ini"},
      {"names the profile's variable begins",
       {"ZDREL_PROFILE_DIRECTORY=/x", "ZDREL_PROFILE=/y", "ZDREL_PROFILE_DIR", "HOME=/h"},
       "/h/.config/zandurel.ini"},
      {"entries of a byte or none", {"", "H", "X", "Z", "=", "HOME=/h", ""}, "/h/.config/zandurel.ini"},
  };
  for (const Case& c : cases) {
    const ScopedEnvironment environment(c.environment);
    EXPECT_EQ(PathOf(), c.expected) << c.what;
  }
  const ScopedEnvironment environment({"HOME=/h"});
  EXPECT_EQ(PathOf("dir/own.ini"), "dir/own.ini") << "a name holding a slash is used as it stands";
  EXPECT_EQ(PathOf(""), "(none)");
}

TEST_F(LocationTest, ChangesToTheEnvironmentAreFollowedAtOnce) {
  setenv("HOME", "/a", 1);
  EXPECT_EQ(PathOf(), "/a/.config/zandurel.ini");
  setenv("HOME", "/b", 1);
  EXPECT_EQ(PathOf(), "/b/.config/zandurel.ini");
  setenv("XDG_CONFIG_HOME", "/c", 1);
  EXPECT_EQ(PathOf(), "/c/zandurel.ini");
  setenv("ZDREL_PROFILE_DIR", "/d", 1);
  EXPECT_EQ(PathOf(), "/d/zandurel.ini");
  setenv("ZDREL_PROFILE_DIR", "", 1);
  EXPECT_EQ(PathOf(), "/c/zandurel.ini") << "an empty variable counts as none";
  unsetenv("ZDREL_PROFILE_DIR");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(PathOf(), "/b/.config/zandurel.ini");
  setenv("HOME", "/a", 1);  // a value set before: the C library may hand back its old string
  EXPECT_EQ(PathOf(), "/a/.config/zandurel.ini");

  // A string given to putenv is the environment's own: changed in place, it
  // changes the environment, whether it defined one of the names or not.
  static char home[] = "HOME=/e\0...........";
  static char config[] = "XDG_CONFIG_HOMX=/g";
  ASSERT_EQ(putenv(home), 0);
  EXPECT_EQ(PathOf(), "/e/.config/zandurel.ini");
  std::strcpy(home + 5, "/f/longer");
  EXPECT_EQ(PathOf(), "/f/longer/.config/zandurel.ini");
  home[6] = 'e';
  EXPECT_EQ(PathOf(), "/e/longer/.config/zandurel.ini");
  ASSERT_EQ(putenv(config), 0);
  EXPECT_EQ(PathOf(), "/e/longer/.config/zandurel.ini");
  config[14] = 'E';
  EXPECT_EQ(PathOf(), "/g/zandurel.ini") << "an entry made a definition in place";
  config[0] = 'Y';
  EXPECT_EQ(PathOf(), "/e/longer/.config/zandurel.ini") << "a definition unmade in place";
  unsetenv("HOME");
  unsetenv("YDG_CONFIG_HOME");
  EXPECT_NE(PathOf(), "/e/longer/.config/zandurel.ini");
}

// Through the calls, past the kept read of the profile: a read after HOME
// moves finds the other directory's profile, and one after it moves back
// (in place, by a putenv string) the first one's.
TEST_F(LocationTest, ACallAfterHomeMovesReadsTheProfileThere) {
  const std::string first = directory_ + "/first";
  const std::string second = directory_ + "/second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  static char home[4096];
  std::snprintf(home, sizeof home, "HOME=%s", first.c_str());
  ASSERT_EQ(putenv(home), 0);
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "City", "Here"), 1);
  char text[64] = {};
  uint32_t stamp = 0;
  ASSERT_EQ(UP_GetSpecificString("Alpha", "City", text, sizeof text, &stamp), 1);
  std::snprintf(home, sizeof home, "HOME=%s", second.c_str());
  EXPECT_EQ(UP_GetSpecificString("Alpha", "City", text, sizeof text, &stamp), 0);
  std::snprintf(home, sizeof home, "HOME=%s", first.c_str());
  ASSERT_EQ(UP_GetSpecificString("Alpha", "City", text, sizeof text, &stamp), 1);
  EXPECT_STREQ(text, "Here");
  unsetenv("HOME");
}

}  // namespace
}  // namespace zdrel::testing
