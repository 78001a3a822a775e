/*
 * Gives tests a profile file of their own and direct access to its bytes, beside the
 * private-profile calls that read and write single entries. Natively SetUp makes a new directory
 * and names it in ZDREL_PROFILE_DIR; ProfilePath reads that variable at each call, so it must be
 * set before a path is asked for. On Windows the path is the same for each test, and removing the
 * file before and after keeps tests apart. The stamped fixture adds a clock the test controls.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "values/clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <filesystem>
#endif

namespace zdrel::testing {

std::string ProfilePath() {
#ifdef _WIN32
  char directory[MAX_PATH] = {};
  GetWindowsDirectoryA(directory, sizeof directory);
  return std::string(directory) + "\\" + kProfileFileName;
#else
  return std::string(std::getenv("ZDREL_PROFILE_DIR")) + "/" + kProfileFileName;
#endif
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

std::optional<std::string> ReadProfileBytes() {
  std::ifstream file(ProfilePath(), std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  // An empty file makes this insertion set failbit on bytes, but str() still gives "", so an empty
  // profile stays distinct from an absent one.
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteProfileBytes(const std::string& bytes) { WriteFile(ProfilePath(), bytes); }

void RemoveProfile() { std::remove(ProfilePath().c_str()); }

bool WriteEntry(const char* section, const char* key, const char* value) {
  return WritePrivateProfileStringA(section, key, value, kProfileFileName) != 0;
}

std::string ReadEntry(const char* section, const char* key, const char* default_text) {
  char text[256] = {};
  GetPrivateProfileStringA(section, key, default_text, text, sizeof text, kProfileFileName);
  return text;
}

void ProfileTest::SetUp() {
#ifndef _WIN32
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/zdrel-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  directory_ = pattern;
  setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
#endif
  RemoveProfile();
}

void ProfileTest::TearDown() {
  RemoveProfile();
#ifndef _WIN32
  // With an error_code, remove_all reports a failure here instead of throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
#endif
}

uint32_t StampedProfileTest::now = 0;

void StampedProfileTest::SetUp() {
  ProfileTest::SetUp();
  // now is static and keeps its value between tests, so each one starts from this number.
  now = 1700000000;
  // The lambda reads now at each call, so a test moves the clock by assigning to it.
  SetTimestampSourceForTesting([] { return now; });
}

void StampedProfileTest::TearDown() {
  SetTimestampSourceForTesting(nullptr);
  ProfileTest::TearDown();
}

}  // namespace zdrel::testing
