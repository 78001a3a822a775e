// ZDREL32.dll as a Windows application loads it: by name and by ordinal.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/profile_sharing.h"
#include "test_support.h"

namespace zdrel::testing {
namespace {

struct Export {
  int ordinal;
  const char* name;
};
// The gaps at 5, 6 and 8 are part of what is tested. The first test walks ordinals 1 to 16 and
// expects nothing at 17, so an export added at the end changes those bounds too.
constexpr Export kExports[] = {
    {1, "WEP"},                  {2, "UP_RegisterProduct"},    {3, "UP_SetSpecificString"},
    {4, "UP_GetSpecificString"}, {7, "UP_UnRegisterProduct"},  {9, "UP_GetNewestString"},
    {10, "UP_GetNewestDate"},    {11, "UP_GetNewestDouble"},   {12, "UP_GetSpecificDate"},
    {13, "UP_GetSpecificDouble"}, {14, "UP_SetSpecificDate"},  {15, "UP_SetSpecificDouble"},
    {16, "UP_TimestampIsNewer"},
};

// Null means that the ordinal must not resolve, not that the lookup failed.
const char* NameAtOrdinal(int ordinal) {
  for (const Export& e : kExports) {
    if (e.ordinal == ordinal) return e.name;
  }
  return nullptr;
}

TEST(WindowsModuleTest, EveryOrdinalAndNameResolvesAndUnloadingLeavesNoProfile) {
  // With the profile gone beforehand, a file found after FreeLibrary can only come from loading,
  // the calls below or unloading.
  DeleteFileA(ProfilePath().c_str());
  HMODULE module = LoadLibraryA("ZDREL32.dll");
  ASSERT_NE(module, nullptr);
  for (int ordinal = 1; ordinal <= 16; ++ordinal) {
    SCOPED_TRACE(ordinal);
    // MAKEINTRESOURCEA puts the number in the low word of a pointer, which GetProcAddress takes as
    // an ordinal instead of a name.
    const FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    const char* name = NameAtOrdinal(ordinal);
    if (name == nullptr) {
      EXPECT_EQ(by_ordinal, nullptr) << "ordinals 5, 6 and 8 stay empty";
      continue;
    }
    ASSERT_NE(by_ordinal, nullptr);
    // Comparing addresses catches a name that resolves but is bound to another ordinal.
    EXPECT_EQ(GetProcAddress(module, name), by_ordinal) << name;
  }
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(17)), nullptr);
  // The number after "@" in a __stdcall decoration is the size of the arguments in bytes: 4 for
  // one pointer, 12 for DllMain's three. Only the plain names may be exported.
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
  // Swapped arguments would give 0 here, and so would a signed comparison, in which 4294967295 is
  // -1 and lies below 1.
  EXPECT_EQ(newer(4294967295u, 1u), 1) << "arguments arrive in order under __stdcall";
  EXPECT_EQ(newer(1u, 4294967295u), 0);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetFileAttributesA(ProfilePath().c_str()), INVALID_FILE_ATTRIBUTES);
}

// The module as a product uses it, loaded afresh so that its first write
// is the first of the process.
class LoadedModule {
 public:
  LoadedModule() : module_(LoadLibraryA("ZDREL32.dll")) {}
  ~LoadedModule() { FreeLibrary(module_); }
  int32_t Register(const char* product) {
    using Call = int32_t(WINAPI*)(const char*);
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module_, "UP_RegisterProduct")))(product);
  }
  int32_t Set(const char* product, const char* key, const char* value) {
    using Call = int32_t(WINAPI*)(const char*, const char*, const char*);
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module_, "UP_SetSpecificString")))(
        product, key, value);
  }
  int32_t Get(const char* product, const char* key) {
    using Call = int32_t(WINAPI*)(const char*, const char*, char*, int32_t, uint32_t*);
    char text[256];
    uint32_t timestamp = 0;
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module_, "UP_GetSpecificString")))(
        product, key, text, sizeof text, &timestamp);
  }

 private:
  HMODULE module_;
};

std::string WindowsDirectory() {
  char directory[MAX_PATH] = {};
  GetWindowsDirectoryA(directory, sizeof directory);
  return directory;
}

// Tells a replaced file from one written in place: a new file renamed over the path brings its own
// index, while writing into the old one keeps it. Access 0 asks for metadata only, so a read-only
// profile opens as well.
DWORD FileIndexOf(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  return information.nFileIndexLow;
}

// The pattern starts with a dot, so the profile itself does not match. The names come back without
// their directory, which callers put in front before deleting.
std::vector<std::string> TemporariesBesideTheProfile() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((WindowsDirectory() + "\\.zandurel.ini.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled found with the first match, so it is stored before the next
  // is asked for.
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

void MakeFile(const std::string& path, const FILETIME* last_write) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, "[Killed]\r\n", 10, &written, nullptr);
  if (last_write != nullptr) SetFileTime(file, nullptr, nullptr, last_write);
  CloseHandle(file);
}

// A write puts a new file in the profile's place (so that a writer killed
// at any instant leaves a whole one) with the profile's attributes, and
// leaves no temporary behind; the first write of a process removes what
// killed writers left, but not a temporary a live writer may be at work on.
TEST(WindowsModuleTest, AWriteReplacesTheProfileWholeAndKeepsItsAttributes) {
  const std::string directory = WindowsDirectory();
  DeleteFileA(ProfilePath().c_str());
  // Leftovers of an earlier run would spoil the exact list compared at the end.
  for (const std::string& name : TemporariesBesideTheProfile()) DeleteFileA((directory + "\\" + name).c_str());
  {
    // The inner scope unloads the module, so that the write of "second" is again the first after a
    // load.
    LoadedModule zdrel;
    ASSERT_EQ(zdrel.Register("A"), 1);
    ASSERT_EQ(zdrel.Set("A", "k", "first"), 1);
  }
  ASSERT_TRUE(SetFileAttributesA(ProfilePath().c_str(), FILE_ATTRIBUTE_HIDDEN));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER two_minutes_ago{{now.dwLowDateTime, now.dwHighDateTime}};
  // A FILETIME counts units of 100 nanoseconds, 10000000 to the second, so 120 seconds are
  // 1200000000 units. Subtracting from the joined 64-bit value carries any borrow into the high
  // half.
  two_minutes_ago.QuadPart -= 120ull * 10000000ull;
  const FILETIME old_time{two_minutes_ago.LowPart, two_minutes_ago.HighPart};
  // As new as the .wtmp file that must survive, so its removal is expected whatever its age;
  // between the two .wtmp files the age decides.
  MakeFile(directory + "\\.zandurel.ini.Ab3dE6gH9jK1.tmp", nullptr);  // a killed native writer's
  MakeFile(directory + "\\.zandurel.ini.Cd4eF7hI0kL2.wtmp", &old_time);  // a killed Windows writer's
  MakeFile(directory + "\\.zandurel.ini.Ef5gH8iJ1lM3.wtmp", nullptr);  // maybe a live one's
  const DWORD index_before = FileIndexOf(ProfilePath());
  {
    LoadedModule zdrel;
    ASSERT_EQ(zdrel.Set("A", "k", "second"), 1);
  }
  EXPECT_NE(FileIndexOf(ProfilePath()), index_before) << "the profile was rewritten in place";
  // A new file does not start out hidden, so the flag shows that the attributes were carried over.
  EXPECT_NE(GetFileAttributesA(ProfilePath().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // One comparison covers three results: both killed writers' files are gone, the write left no
  // temporary of its own, and the recent .wtmp file is untouched.
  EXPECT_EQ(TemporariesBesideTheProfile(), std::vector<std::string>{".zandurel.ini.Ef5gH8iJ1lM3.wtmp"});
  DeleteFileA((directory + "\\.zandurel.ini.Ef5gH8iJ1lM3.wtmp").c_str());
  SetFileAttributesA(ProfilePath().c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(ProfilePath().c_str());
}

// A read-only profile is not replaced (a rename would pass over its
// attribute): the write goes to the service in place, as ever, which
// refuses it where the caller may not write the file.
TEST(WindowsModuleTest, AReadOnlyProfileIsNotReplaced) {
  DeleteFileA(ProfilePath().c_str());
  LoadedModule zdrel;
  ASSERT_EQ(zdrel.Register("A"), 1);
  ASSERT_EQ(zdrel.Set("A", "k", "kept"), 1);
  ASSERT_TRUE(SetFileAttributesA(ProfilePath().c_str(), FILE_ATTRIBUTE_READONLY));
  const DWORD index_before = FileIndexOf(ProfilePath());
  // The result is not checked, as both writing in place and refusing are allowed. What must hold
  // either way is the same file index, the attribute still set and no temporary left.
  zdrel.Set("A", "k", "in place or refused");
  EXPECT_EQ(FileIndexOf(ProfilePath()), index_before);
  EXPECT_NE(GetFileAttributesA(ProfilePath().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(TemporariesBesideTheProfile().empty());
  // DeleteFileA refuses a read-only file, so the attribute has to go first or the profile would
  // stay for later tests.
  SetFileAttributesA(ProfilePath().c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(ProfilePath().c_str());
}

// A set reads the product's enrolment from the bytes it copies where that
// reading cannot differ from the service's, and asks the service
// elsewhere: a set is made only where the service reads the product as
// enrolled, and a refused one changes no byte. (Where the service reads a
// line otherwise than a reader of ours, a control byte it takes for a
// blank, its rewrite fails the copy's check, and no set is made there.)
constexpr char kUtf16Profile[] = "\xFF\xFE[\0P\0r\0o\0d\0u\0c\0t\0s\0]\0\r\0\n\0A\0=\0" "1\0\r\0\n\0";

TEST(WindowsModuleTest, ASetIsMadeOnlyWhereTheServiceReadsTheProductAsEnrolled) {
  const std::string stored = "[Other]\r\nk=~~\xE9\xFC\x81=\r\n";
  const struct {
    std::string profile;
    bool made;
  } cases[] = {
      {"[Products]\r\nA=1\r\n", true},
      {"[Products]\r\nA=0\r\n", false},
      {"[Products]\r\nA=2\r\n", false},
      {"[Products]\r\nB=1\r\n", false},
      {"[products]\r\na = 1 \r\n", true},
      {"[Products]\r\nA=\"1\"\r\n", true},
      {"[Products]\r\nA=01\r\n", true},
      {"[Products]\r\nA=0x1\r\n", true},
      {"[Products]\r\nA=4294967297\r\n", true},
      {"[Products]\r\nA\r\nA=1\r\n", false},  // a key without a value hides the entry after it
      {"[Products]\r\nA=0\r\n[Products]\r\nA=1\r\n", false},  // the first section wins
      {"[Products]\r\n\xA0" "A=0\r\nA=1\r\n", true},  // a byte of the code page's is no blank
      {"[Products]\r\nA=\xA0" "1\r\n", false},
      {"[Products]\r\n\xC9=0\r\nA=1\r\n", true},
      {"[Products]\r\n\vA=0\r\nA=1\r\n", false},  // control bytes the service takes for blanks
      {"[Products]\r\n\vA=1\r\nA=0\r\n", false},
      {"[Products]\r\n\x1a" "A=1\r\nA=0\r\n", false},
      {stored + "[Products]\r\nA=1\r\n", true},  // the enrolment after a product's stored values
      {stored + "[Products]\r\nA=0\r\n", false},
      {"\xEF\xBB\xBF[Products]\r\nA=1\r\n", true},  // UTF-8
      {std::string(kUtf16Profile, sizeof kUtf16Profile - 1), true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.profile);
    DeleteFileA(ProfilePath().c_str());
    WriteProfileBytes(row.profile);
    const bool enrolled = GetPrivateProfileIntA("Products", "A", 0, "zandurel.ini") == 1;
    ASSERT_TRUE(enrolled || !row.made);
    LoadedModule zdrel;
    EXPECT_EQ(zdrel.Set("A", "k", "v"), row.made ? 1 : 0);
    if (!row.made) EXPECT_EQ(ReadFile(ProfilePath()), row.profile);
    EXPECT_TRUE(TemporariesBesideTheProfile().empty());
  }
  DeleteFileA(ProfilePath().c_str());
}

// A get takes the enrolment the service read again while the profile is
// proved unchanged: a change by a program that does not use the library
// (the service's own write, in place and of the same length) is seen by
// the next get, however soon it comes, and so is a profile replaced.
TEST(WindowsModuleTest, AnEnrolmentChangedByAnotherProgramIsSeenAtOnce) {
  DeleteFileA(ProfilePath().c_str());
  LoadedModule zdrel;
  ASSERT_EQ(zdrel.Register("A"), 1);
  ASSERT_EQ(zdrel.Set("A", "k", "v"), 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Sleep(50);  // more than a step of the file's times: the enrolment read is kept
    EXPECT_EQ(zdrel.Get("A", "k"), 1);
    EXPECT_EQ(zdrel.Get("A", "k"), 1);
    ASSERT_TRUE(WritePrivateProfileStringA("Products", "A", "0", "zandurel.ini"));
    EXPECT_EQ(zdrel.Get("A", "k"), 0);
    Sleep(50);
    EXPECT_EQ(zdrel.Get("A", "k"), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("Products", "A", "1", "zandurel.ini"));
    EXPECT_EQ(zdrel.Get("A", "k"), 1);
  }
  Sleep(50);
  EXPECT_EQ(zdrel.Get("A", "k"), 1);
  const std::string withdrawn = ProfilePath() + ".withdrawn";
  const std::string content = ReadFile(ProfilePath());
  std::string changed = content;
  changed.replace(changed.find("A=1"), 3, "A=0");
  {
    std::ofstream file(withdrawn, std::ios::binary);
    file << changed;
  }
  ASSERT_TRUE(MoveFileExA(withdrawn.c_str(), ProfilePath().c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(zdrel.Get("A", "k"), 0) << "a profile replaced by another of the same length";
  DeleteFileA(ProfilePath().c_str());
}

// One time in kTurnLookInterval, a program that gets the lock at once looks whether
// another program waits in line for it (holds the turn, a lock on one byte
// far past the lock file's content) and then waits behind it: else a
// product that saves in a loop, taking the lock again within microseconds of
// letting it go, keeps every waiter out. The turn is held here through a
// handle of its own, as a waiting program holds it.
TEST(WindowsModuleTest, AProgramThatTakesTheLockAgainAndAgainWaitsBehindWhoeverHoldsTheTurn) {
  constexpr DWORD kTurnByte = profile_sharing::kTurnByte;
  constexpr int kTakes = static_cast<int>(profile_sharing::kTurnLookInterval);
  DeleteFileA(ProfilePath().c_str());
  LoadedModule zdrel;
  ASSERT_EQ(zdrel.Register("A"), 1);
  const HANDLE turn = CreateFileA((ProfilePath() + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(turn, INVALID_HANDLE_VALUE);
  OVERLAPPED range{};
  range.Offset = kTurnByte;
  ASSERT_TRUE(LockFileEx(turn, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range));
  int waited = 0;
  for (int take = 1; take <= kTakes; ++take) {
    const std::string before = ReadFile(ProfilePath());
    if (zdrel.Set("A", "k", std::to_string(take).c_str()) != 1) {
      ++waited;
      EXPECT_EQ(ReadFile(ProfilePath()), before);
    }
  }
  EXPECT_EQ(waited, 1);
  ASSERT_TRUE(UnlockFileEx(turn, 0, 1, 0, &range));
  CloseHandle(turn);
  for (int take = 1; take <= kTakes; ++take) EXPECT_EQ(zdrel.Set("A", "k", std::to_string(take).c_str()), 1);
  DeleteFileA(ProfilePath().c_str());
}

}  // namespace
}  // namespace zdrel::testing
