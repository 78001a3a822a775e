// A fresh, empty profile for every test, on either platform.
#ifndef ZDREL_TESTS_TEST_SUPPORT_H
#define ZDREL_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zdrel::testing {

// Where the library's profile lies for this process: under a temporary
// directory named by ZDREL_PROFILE_DIR natively, the Windows directory on
// Windows (under Wine, a throwaway prefix).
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

}  // namespace zdrel::testing

#endif  // ZDREL_TESTS_TEST_SUPPORT_H
