// The parts of test_support.h that go through the library: an entry written
// and read through the private-profile calls (natively ours, on Windows
// kernel32's), and the clock a stamped profile's writes take.
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "values/clock.h"

namespace zdrel::testing {

bool WriteEntry(const char* section, const char* key, const char* value) {
  return WritePrivateProfileStringA(section, key, value, kProfileFileName) != 0;
}

std::string ReadEntry(const char* section, const char* key, const char* default_text) {
  char text[256] = {};
  GetPrivateProfileStringA(section, key, default_text, text, sizeof text, kProfileFileName);
  return text;
}

uint32_t StampedProfileTest::now = 0;

void StampedProfileTest::SetUp() {
  ProfileTest::SetUp();
  now = 1700000000;
  SetTimestampSourceForTesting([] { return now; });
}

void StampedProfileTest::TearDown() {
  SetTimestampSourceForTesting(nullptr);
  ProfileTest::TearDown();
}

}  // namespace zdrel::testing
