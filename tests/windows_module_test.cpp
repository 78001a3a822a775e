// ZDREL32.dll as a Windows application loads it: by name and by ordinal.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string ProfilePath() {
  char directory[MAX_PATH] = {};
  GetWindowsDirectoryA(directory, sizeof directory);
  return std::string(directory) + "\\zandurel.ini";
}

struct Export {
  int ordinal;
  const char* name;
};
constexpr Export kExports[] = {
    {1, "WEP"},                  {2, "UP_RegisterProduct"},    {3, "UP_SetSpecificString"},
    {4, "UP_GetSpecificString"}, {7, "UP_UnRegisterProduct"},  {9, "UP_GetNewestString"},
    {10, "UP_GetNewestDate"},    {11, "UP_GetNewestDouble"},   {12, "UP_GetSpecificDate"},
    {13, "UP_GetSpecificDouble"}, {14, "UP_SetSpecificDate"},  {15, "UP_SetSpecificDouble"},
    {16, "UP_TimestampIsNewer"},
};

const char* NameAtOrdinal(int ordinal) {
  for (const Export& e : kExports) {
    if (e.ordinal == ordinal) return e.name;
  }
  return nullptr;
}

TEST(WindowsModuleTest, EveryOrdinalAndNameResolvesAndUnloadingLeavesNoProfile) {
  DeleteFileA(ProfilePath().c_str());
  HMODULE module = LoadLibraryA("ZDREL32.dll");
  ASSERT_NE(module, nullptr);
  for (int ordinal = 1; ordinal <= 16; ++ordinal) {
    SCOPED_TRACE(ordinal);
    const FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    const char* name = NameAtOrdinal(ordinal);
    if (name == nullptr) {
      EXPECT_EQ(by_ordinal, nullptr) << "ordinals 5, 6 and 8 stay empty";
      continue;
    }
    ASSERT_NE(by_ordinal, nullptr);
    EXPECT_EQ(GetProcAddress(module, name), by_ordinal) << name;
  }
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(17)), nullptr);
  for (const char* hidden : {"_UP_RegisterProduct@4", "UP_RegisterProduct@4", "DllMain",
                             "DllMain@12", "GetPrivateProfileStringA"}) {
    EXPECT_EQ(GetProcAddress(module, hidden), nullptr) << hidden;
  }

  using Wep = int32_t(WINAPI*)(int32_t);
  const auto wep = reinterpret_cast<Wep>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))));
  ASSERT_NE(wep, nullptr);
  EXPECT_EQ(wep(0), 1);
  EXPECT_EQ(wep(-1), 1);
  using Newer = int32_t(WINAPI*)(uint32_t, uint32_t);
  const auto newer = reinterpret_cast<Newer>(reinterpret_cast<void*>(GetProcAddress(module, "UP_TimestampIsNewer")));
  EXPECT_EQ(newer(4294967295u, 1u), 1) << "arguments arrive in order under __stdcall";
  EXPECT_EQ(newer(1u, 4294967295u), 0);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetFileAttributesA(ProfilePath().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
