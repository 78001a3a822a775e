// What every test program shares, so that no test file keeps a copy of its
// own: where the profile lies and its bytes, a fresh, empty profile for
// every test, on either platform; natively also the one way a test skips
// without root, the one way it changes the environment, and what it looks
// at on disk (a file's mode, a directory's names, the descriptors open, the
// bytes of an ACL).
//
// test_support.cpp needs nothing of the library, so that a program that
// loads the module as an application does (windows_module_test.cpp) or
// prints results for a comparison (hand_edited_profiles.cpp) links it too;
// test_support_calls.cpp holds what goes through the library.
#ifndef ZDREL_TESTS_TEST_SUPPORT_H
#define ZDREL_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace zdrel::testing {

// Where the library's profile lies for this process: under a temporary
// directory named by ZDREL_PROFILE_DIR natively (a program run without it
// stops, saying so, rather than look elsewhere than the library does), the
// Windows directory on Windows (under Wine, a throwaway prefix).
std::string ProfilePath();
// The profile's bytes, or nullopt when there is no file.
std::optional<std::string> ReadProfileBytes();
void WriteProfileBytes(const std::string& bytes);
void RemoveProfile();
// Any file's bytes ("" when it cannot be read), and writing them.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// One entry of the profile through the private-profile calls: the write's
// result, and the value read (default_text when there is none).
bool WriteEntry(const char* section, const char* key, const char* value);
std::string ReadEntry(const char* section, const char* key, const char* default_text = "");

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The profile's bytes; "" when there is no file.
  std::string Bytes() const { return ReadProfileBytes().value_or(""); }
  std::string directory_;  // the temporary profile directory (native only)
};

// A fresh profile whose writes are stamped with now, which tests set.
class StampedProfileTest : public ProfileTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static uint32_t now;
};

#ifndef _WIN32
// A file's permission bits (07777), or 0 when it cannot be looked at, so
// that a missing file fails the comparison with the mode expected; safe in
// a forked child, as it asserts nothing itself.
mode_t ModeOf(const std::string& path);
// The names in a directory, sorted ("." and ".." left out).
std::vector<std::string> DirectoryEntries(const std::string& directory);
// How many descriptors this process has open: a call that leaks one into
// its host shows as one more after it.
int OpenDescriptors();

// A POSIX access ACL as the kernel keeps it in system.posix_acl_access: a
// version, then (tag, permissions, id) entries in the order of their tags.
namespace acl {
inline constexpr uint32_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                          kOther = 0x20;
inline constexpr uint32_t kNoId = 0xFFFFFFFF;  // the id of an entry that names no one
}  // namespace acl
std::string AclBytes(std::initializer_list<std::array<uint32_t, 3>> entries, uint32_t version = 2);

// A test that needs root (other users' ids, a mount) skips without it, saying
// what for, so that a run as another user lists what it left out:
//   ZDREL_SKIP_UNLESS_ROOT("to mount bindfs");
// A macro, as GTEST_SKIP must return from the test's own body.
#define ZDREL_SKIP_UNLESS_ROOT(what_for) \
  if (geteuid() != 0) GTEST_SKIP() << "needs root " what_for "; run the tests as root"

// The one way a test changes the environment: changed for as long as the
// object lives, and put back after, so that no test leaves a variable set
// for the tests after it in the same program: every variable Set names gets its old value again (or is unset),
// and a whole environment given at construction is replaced by the
// process's own. Tests and benchmarks use the whole form to place entries
// exactly, as a program given them at exec would have them, which setenv
// (appending) cannot.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  explicit ScopedEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    whole_saved_ = environ;
    environ = pointers_.data();
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Put(it->first.c_str(), it->second);
    if (whole_saved_ != nullptr) environ = whole_saved_;
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Sets the variable, or unsets it when value is null.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    Put(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }

 private:
  static void Put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** whole_saved_ = nullptr;
};
#endif

}  // namespace zdrel::testing

#endif  // ZDREL_TESTS_TEST_SUPPORT_H
