// The parts of test_support.h that need nothing of the library: the
// profile's place and bytes, the fresh profile, and what tests look at on
// disk.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "profile/registry.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#endif

namespace zdrel::testing {

std::string ProfilePath() {
#ifdef _WIN32
  char directory[MAX_PATH] = {};
  GetWindowsDirectoryA(directory, sizeof directory);
  return std::string(directory) + "\\" + kProfileFileName;
#else
  const char* directory = std::getenv("ZDREL_PROFILE_DIR");
  if (directory == nullptr || *directory == '\0') {
    std::fprintf(stderr, "ZDREL_PROFILE_DIR is not set: it names the directory of the profile under test\n");
    std::exit(2);
  }
  return std::string(directory) + "/" + kProfileFileName;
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
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
#endif
}

#ifndef _WIN32
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string AclBytes(std::initializer_list<std::array<uint32_t, 3>> entries, uint32_t version) {
  std::string bytes;
  const auto put = [&bytes](uint32_t number, int size) {
    for (int index = 0; index < size; ++index) bytes.push_back(static_cast<char>(number >> (8 * index)));
  };
  put(version, 4);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}
#endif

}  // namespace zdrel::testing
