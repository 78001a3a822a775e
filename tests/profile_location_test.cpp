// Where a bare profile name lies, read from the environment afresh at every
// call: whatever a host does to its environment between two calls (setenv,
// unsetenv, a string given to putenv and changed in place later) is
// followed by the very next call, and only the exact names count.
#include "privateprofile/profile_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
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

// The place in environ that holds text itself (as putenv leaves it there),
// or null.
char** EntryHolding(const char* text) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (*entry == text) return entry;
  }
  return nullptr;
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


// A steady read keeps the path its thread last read and checks it against
// the environment at every call: after each change a host may make between
// two calls, the very next read is of the profile the environment now
// names, and the read after it, taken again from what that one kept, too.
// The profiles are aged first, so that each read may be kept.
TEST_F(LocationTest, ASteadyReadFollowsEveryChangeOfTheEnvironment) {
  const std::string own = directory_ + "/own";
  const std::string config = directory_ + "/config";
  const std::string home_a = directory_ + "/a";
  const std::string home_b = directory_ + "/b";
  const std::string home_bb = directory_ + "/bb";  // home_b and one byte more
  const std::pair<std::string, const char*> kProfiles[] = {{own, "own"},
                                                           {config, "config"},
                                                           {home_a + "/.config", "a"},
                                                           {home_b + "/.config", "b"},
                                                           {home_bb + "/.config", "bb"}};
  for (const auto& [place, city] : kProfiles) {
    std::filesystem::create_directories(place);
    setenv("ZDREL_PROFILE_DIR", place.c_str(), 1);
    ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
    ASSERT_EQ(UP_SetSpecificString("Alpha", "City", city), 1);
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (place + "/zandurel.ini").c_str(), hour_ago, 0), 0);
  }
  unsetenv("ZDREL_PROFILE_DIR");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past a clock tick: reads may be kept

  static char home[4096];
  static char other[4096];
  static char assigned[4096];
  char** home_entry = nullptr;
  std::optional<ScopedEnvironment> whole;
  const std::pair<const char*, std::function<void()>> kChanges[] = {
      {"HOME set", [&] { setenv("HOME", home_a.c_str(), 1); }},
      {"HOME set again", [&] { setenv("HOME", home_b.c_str(), 1); }},
      {"XDG_CONFIG_HOME added", [&] { setenv("XDG_CONFIG_HOME", config.c_str(), 1); }},
      {"ZDREL_PROFILE_DIR added", [&] { setenv("ZDREL_PROFILE_DIR", own.c_str(), 1); }},
      {"ZDREL_PROFILE_DIR emptied", [] { setenv("ZDREL_PROFILE_DIR", "", 1); }},
      {"XDG_CONFIG_HOME made relative", [] { setenv("XDG_CONFIG_HOME", "relative", 1); }},
      {"XDG_CONFIG_HOME removed", [] { unsetenv("XDG_CONFIG_HOME"); }},
      {"ZDREL_PROFILE_DIR removed", [] { unsetenv("ZDREL_PROFILE_DIR"); }},
      {"HOME by a putenv string", [&] {
         std::snprintf(home, sizeof home, "HOME=%s", home_a.c_str());
         putenv(home);
       }},
      {"that string changed in place", [&] { std::snprintf(home, sizeof home, "HOME=%s", home_b.c_str()); }},
      {"that string made longer in place", [&] { std::snprintf(home, sizeof home, "HOME=%s", home_bb.c_str()); }},
      {"and cut short in place", [] { home[std::strlen(home) - 1] = '\0'; }},
      {"a putenv string of another name", [&] {
         std::snprintf(other, sizeof other, "ZDREL_PROFILE_DIX=%s", own.c_str());
         putenv(other);
       }},
      {"that string made the profile's variable in place", [] { other[16] = 'R'; }},
      {"and unmade in place", [] { other[0] = 'Y'; }},
      {"and made again by its first byte", [] { other[0] = 'Z'; }},
      {"and unmade once more", [] { other[0] = 'Y'; }},
      {"the whole environment replaced", [&] { whole.emplace(std::vector<std::string>{"HOME=" + home_a}); }},
      {"and put back", [&] { whole.reset(); }},
      {"an entry of the environment assigned", [&] {
         std::snprintf(assigned, sizeof assigned, "HOME=%s", home_a.c_str());
         home_entry = EntryHolding(home);
         ASSERT_NE(home_entry, nullptr);
         *home_entry = assigned;
       }},
      {"and assigned back", [&] { *home_entry = home; }},
  };
  const char* const kExpected[] = {"a", "b", "config", "own", "config", "b", "b",   "b", "a", "b", "bb",
                                   "b", "b", "own",    "b",   "own",    "b", "a",   "b", "a", "b"};
  static_assert(std::size(kChanges) == std::size(kExpected));
  char text[64];
  uint32_t stamp = 0;
  for (size_t i = 0; i < std::size(kChanges); ++i) {
    SCOPED_TRACE(kChanges[i].first);
    kChanges[i].second();
    for (const char* read : {"the read after the change", "the read after it"}) {
      std::memset(text, 0, sizeof text);
      EXPECT_EQ(UP_GetSpecificString("Alpha", "City", text, sizeof text, &stamp), 1) << read;
      EXPECT_STREQ(text, kExpected[i]) << read;
    }
  }
  unsetenv("HOME");
  unsetenv("ZDREL_PROFILE_DIR");
  unsetenv("YDREL_PROFILE_DIR");
}

}  // namespace
}  // namespace zdrel::testing
