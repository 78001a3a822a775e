// Our private-profile layer on disk: where the profile lies, what a save
// leaves behind, and that saves are whole and safe between processes.
#include "profile/private_profile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/profile_sharing.h"
#include "common/rollback_journal.h"
#include "privateprofile/failure_record.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/system_calls.h"
#include "profile/registry.h"
#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;

class PrivateProfileTest : public ProfileTest {
 protected:
  void TearDown() override {
    system_calls::SetFaultHook(nullptr);
    system_calls::UseFakeClockForTesting(false);
    ProfileTest::TearDown();
  }
};

TEST_F(PrivateProfileTest, TheCallsMakeTheProfileAPersonWouldWrite) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_RegisterProduct("Beta"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "Income", "Smith"), 1);
  ASSERT_EQ(UP_UnRegisterProduct("Beta"), 1);
  const std::string bytes = Bytes();
  const std::string head = "[Products]\r\nAlpha=1\r\nBeta=0\r\n[Alpha]\r\nIncome=~~";
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(bytes.size(), head.size() + 1 + 5 + 12 + 2) << "lead, Smith, [1234567890], line end";
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
}

TEST_F(PrivateProfileTest, BareNameLiesInTheConfiguredDirectory) {
  const std::string xdg = directory_ + "/xdg";
  const std::string home = directory_ + "/home";
  fs::create_directories(xdg);
  fs::create_directories(home);
  {
    ScopedEnvironment environment;
    environment.Set("ZDREL_PROFILE_DIR", nullptr);
    {
      ScopedEnvironment config;
      config.Set("XDG_CONFIG_HOME", xdg.c_str());
      ASSERT_TRUE(WriteEntry("S", "k", "xdg"));
      EXPECT_TRUE(fs::exists(xdg + "/zandurel.ini"));
    }
    environment.Set("ZDREL_PROFILE_DIR", "");  // empty: as if unset
    environment.Set("XDG_CONFIG_HOME", "relative/ignored");
    environment.Set("HOME", home.c_str());
    ASSERT_TRUE(WriteEntry("S", "k", "home"));
    EXPECT_TRUE(fs::exists(home + "/.config/zandurel.ini"));
    EXPECT_EQ(ModeOf(home + "/.config"), 0700u);
  }
  ASSERT_TRUE(WriteEntry("S", "k", "override"));
  EXPECT_EQ(ReadEntry("S", "k"), "override");
}

TEST_F(PrivateProfileTest, NewProfileIsPrivateAndAnOldModeIsKept) {
  ASSERT_TRUE(WriteEntry("S", "k", "1"));
  EXPECT_EQ(ModeOf(ProfilePath()), 0600u);
  ASSERT_EQ(chmod(ProfilePath().c_str(), 0640), 0);
  ASSERT_TRUE(WriteEntry("S", "k", "2"));
  EXPECT_EQ(ModeOf(ProfilePath()), 0640u);
}

TEST_F(PrivateProfileTest, ALinkedProfileStaysALink) {
  const std::string target_directory = directory_ + "/real";
  fs::create_directories(target_directory);
  fs::create_symlink("real/profile.ini", ProfilePath());  // dangling until the first write
  ASSERT_TRUE(WriteEntry("S", "k", "1"));
  ASSERT_TRUE(WriteEntry("S", "j", "2"));
  EXPECT_TRUE(fs::is_symlink(ProfilePath()));
  EXPECT_EQ(ReadEntry("S", "j"), "2");
  EXPECT_EQ(Bytes(), "[S]\r\nk=1\r\nj=2\r\n");
  // Nothing is left beside the link or the file but the writers' lock file.
  EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"real", "zandurel.ini"}));
  EXPECT_EQ(DirectoryEntries(target_directory), (std::vector<std::string>{"profile.ini", "profile.ini.lock"}));
}

TEST_F(PrivateProfileTest, ReadsReturnTextsAndListsAsWindowsDoes) {
  WriteProfileBytes("[S]\nshort=abc\nlong=0123456789\n[P]\nAlpha=1\nBe=0\n");
  char out[8];
  EXPECT_EQ(GetPrivateProfileStringA("S", "long", "", out, sizeof out, kProfileFileName), 7u);
  EXPECT_STREQ(out, "0123456");
  EXPECT_EQ(GetPrivateProfileStringA("S", "none", "dflt", out, sizeof out, kProfileFileName), 4u);
  EXPECT_STREQ(out, "dflt");
  char list[16];
  std::fill(std::begin(list), std::end(list), 'x');
  EXPECT_EQ(GetPrivateProfileStringA("P", nullptr, "", list, sizeof list, kProfileFileName), 9u);
  EXPECT_EQ(std::string(list, 10), std::string("Alpha\0Be\0\0", 10));
  // Cut at a whole name, still closed by its double zero byte.
  EXPECT_EQ(GetPrivateProfileStringA("P", nullptr, "", list, 8, kProfileFileName), 6u);
  EXPECT_EQ(std::string(list, 7), std::string("Alpha\0\0", 7));
  EXPECT_EQ(GetPrivateProfileIntA("P", "Alpha", 7, kProfileFileName), 1u);
  EXPECT_EQ(GetPrivateProfileIntA("P", "Gamma", 7, kProfileFileName), 7u);
  EXPECT_EQ(GetPrivateProfileIntA("S", "short", 7, kProfileFileName), 0u);
}

TEST_F(PrivateProfileTest, ABinaryProfileReadsAndKeepsItsBytes) {
  std::string garbage;
  for (int i = 0; i < 70000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  garbage += std::string(100000, 'x');  // one very long line, no line end
  WriteProfileBytes(garbage);
  char out[256];
  GetPrivateProfileStringA("Products", "Alpha", "", out, sizeof out, kProfileFileName);
  GetPrivateProfileStringA("Products", nullptr, "", out, sizeof out, kProfileFileName);
  GetPrivateProfileIntA("Products", "Alpha", 0, kProfileFileName);
  ASSERT_TRUE(WriteEntry("Products", "Alpha", "1"));
  EXPECT_EQ(Bytes().substr(0, garbage.size()), garbage);
  EXPECT_EQ(ReadEntry("Products", "Alpha"), "1");
}

TEST_F(PrivateProfileTest, StructureChangingWritesAreRefused) {
  ASSERT_TRUE(WriteEntry("S", "k", "1"));
  const std::string before = Bytes();
  EXPECT_FALSE(WriteEntry("S", "k", "1\n[T]"));
  EXPECT_FALSE(WriteEntry("S", "a=b", "1"));
  EXPECT_FALSE(WriteEntry("S]x", "k", "1"));
  EXPECT_FALSE(WriteEntry("S", nullptr, "1"));
  EXPECT_FALSE(WriteEntry("S", "k", nullptr));
  EXPECT_EQ(Bytes(), before);
}

// The calls of one save, in order, recorded through the seam.
std::vector<system_calls::Call> g_recorded_calls;
int RecordCall(system_calls::Call call) {
  g_recorded_calls.push_back(call);
  return 0;
}

// Fails the nth call from now (1 for the next one) with g_injected_error.
int g_calls_until_failure = 0;
int g_injected_error = EIO;
int FailNthCall(system_calls::Call) { return (--g_calls_until_failure == 0) ? g_injected_error : 0; }

// A save that fails at any one of its system calls leaves the old profile
// byte for byte and no temporary file behind, and says so; from the new
// file's creation through the rename every failure fails the save, and
// after the rename (the directory flush, the lock's release) none does.
TEST_F(PrivateProfileTest, AFailureAtAnyStepOfASaveIsReportedExactly) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  ASSERT_EQ(setxattr(ProfilePath().c_str(), "user.zdrel.test", "kept", 4, 0), 0)
      << "the attribute copy must be among the calls";
  // A mode a new file of ours does not have, so that setting it is too.
  ASSERT_EQ(chmod(ProfilePath().c_str(), 0640), 0);
  const std::string old_bytes = Bytes();
  const std::vector<std::string> old_entries = DirectoryEntries(directory_);

  g_recorded_calls.clear();
  system_calls::SetFaultHook(RecordCall);
  ASSERT_TRUE(WriteEntry("S", "k", "counted"));
  system_calls::SetFaultHook(nullptr);
  const std::vector<system_calls::Call> calls = g_recorded_calls;
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  // The temporary's creation is the first open after the profile is read.
  size_t creation = std::find(calls.begin(), calls.end(), system_calls::Call::kRead) - calls.begin();
  while (creation < calls.size() && calls[creation] != system_calls::Call::kOpen) ++creation;
  const auto rename = std::find(calls.begin(), calls.end(), system_calls::Call::kRename) - calls.begin();
  ASSERT_LT(creation, calls.size());
  ASSERT_EQ(calls[creation], system_calls::Call::kOpen);
  ASSERT_LT(static_cast<size_t>(rename), calls.size());
  for (system_calls::Call step : {system_calls::Call::kFchmod, system_calls::Call::kListXattr, system_calls::Call::kSetXattr,
                         system_calls::Call::kWrite, system_calls::Call::kFsync, system_calls::Call::kListDirectory}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), step), calls.end()) << static_cast<int>(step);
  }

  const int descriptors = OpenDescriptors();
  for (size_t failing = 0; failing < calls.size(); ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing + 1) + " of " +
                 std::to_string(calls.size()) + ", kind " + std::to_string(static_cast<int>(calls[failing])));
    g_calls_until_failure = static_cast<int>(failing) + 1;
    failure_record::Clear();
    system_calls::SetFaultHook(FailNthCall);
    const bool saved = WriteEntry("S", "k", "new");
    system_calls::SetFaultHook(nullptr);
    EXPECT_EQ(DirectoryEntries(directory_), old_entries);
    // The old profile's descriptor, open only for reading, is let go just
    // before the rename: its close has nothing to report about the save.
    const bool letting_go_of_the_read =
        calls[failing] == system_calls::Call::kClose && failing + 1 == static_cast<size_t>(rename);
    if (failing >= creation && failing <= static_cast<size_t>(rename) && !letting_go_of_the_read) EXPECT_FALSE(saved);
    if (failing > static_cast<size_t>(rename)) EXPECT_TRUE(saved);
    // The tool tells why from the record: the system's error, at one of the
    // files the save works on, and a failed rename as a rename's.
    const failure_record::Failure& why = failure_record::Last();
    if (!saved) {
      EXPECT_EQ(why.kind, failure_record::Kind::kSystem);
      EXPECT_EQ(why.error, EIO);
      EXPECT_TRUE(why.path == ProfilePath() || why.path == directory_ || why.path == ProfilePath() + ".lock")
          << why.path;
    }
    if (failing == static_cast<size_t>(rename)) {
      EXPECT_EQ(why.step, failure_record::Step::kRename);
      EXPECT_EQ(why.path, ProfilePath());
    }
    EXPECT_EQ(ReadEntry("S", "k"), saved ? "new" : "old");
    if (saved) ASSERT_TRUE(WriteEntry("S", "k", "old"));
    EXPECT_EQ(Bytes(), old_bytes);
    char kept[8] = {};
    EXPECT_EQ(getxattr(ProfilePath().c_str(), "user.zdrel.test", kept, sizeof kept), 4);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a save, failed or not, leaks no descriptor";
}

// A whole-file read goes by the file, not by the size its fstat gave: a
// file that grew since is read to its end, one that shrank is read as it
// is, and the limit holds at exactly its size and one byte past it.
TEST_F(PrivateProfileTest, AWholeFileReadFollowsTheFileNotItsFstat) {
  struct Case {
    const char* what;
    size_t size;
    size_t said;
    size_t limit;
    bool read;
  };
  const Case cases[] = {
      {"as its fstat said", 1000, 1000, 1 << 20, true},
      {"grown since its fstat", 100000, 10, 1 << 20, true},
      {"grown from nothing", 5000, 0, 1 << 20, true},
      {"shrunk since its fstat", 10, 1000, 1 << 20, true},
      {"empty", 0, 0, 1 << 20, true},
      {"exactly the limit", 4096, 4096, 4096, true},
      {"one byte past the limit", 4097, 4097, 4096, false},
      {"past the limit, grown since", 4097, 100, 4096, false},
  };
  const std::string path = directory_ + "/whole";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes(c.size, 'x');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    WriteFile(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string content = "left";
    errno = 0;
    const bool read = system_calls::ReadAll(fd, &content, c.limit, c.said);
    const int error = errno;
    close(fd);
    EXPECT_EQ(read, c.read);
    if (read) EXPECT_EQ(content, bytes);
    if (!read) EXPECT_EQ(error, EFBIG);
  }
}

// An interrupted call is made again, and a full disk fails the save cleanly.
TEST_F(PrivateProfileTest, InterruptedCallsAreRetriedAndAFullDiskLosesNothing) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string old_bytes = Bytes();
  for (int failing = 1; failing < 40; ++failing) {
    g_calls_until_failure = failing;
    g_injected_error = EINTR;
    // close is not retried, by design: the descriptor is gone after EINTR.
    system_calls::SetFaultHook([](system_calls::Call call) { return call == system_calls::Call::kClose ? 0 : FailNthCall(call); });
    EXPECT_TRUE(WriteEntry("S", "k", ("v" + std::to_string(failing)).c_str())) << failing;
    system_calls::SetFaultHook(nullptr);
  }
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  g_injected_error = ENOSPC;
  int failed = 0;
  for (int failing = 1; failing < 40; ++failing) {
    g_calls_until_failure = failing;
    system_calls::SetFaultHook(FailNthCall);
    const bool saved = WriteEntry("S", "k", "new");
    system_calls::SetFaultHook(nullptr);
    if (!saved) {
      ++failed;
      EXPECT_EQ(Bytes(), old_bytes);
    } else {
      ASSERT_TRUE(WriteEntry("S", "k", "old"));
    }
  }
  g_injected_error = EIO;
  EXPECT_GT(failed, 5);
  EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
}

// A journal as a writer leaves it when it dies in the middle of a write in
// place: the profile's old bytes behind the header.
std::string JournalOf(const std::string& old_content) {
  unsigned char header[rollback_journal::kHeaderSize];
  rollback_journal::MakeHeader(old_content, header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + old_content;
}

// A lock file that must be replaced (here one open to readers of a profile
// only its owner may write) while it holds the journal of a write in place
// that died hands the journal to its replacement: the writer that replaced
// it puts the old bytes back before its own edit, and nothing is lost.
TEST_F(PrivateProfileTest, AReplacedLockFileCarriesTheJournalOfAWriteThatDied) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  ASSERT_TRUE(WriteEntry("S", "j", "kept"));
  ASSERT_EQ(chmod(ProfilePath().c_str(), 0600), 0);
  const std::string old_bytes = Bytes();
  const std::string lock_path = ProfilePath() + ".lock";
  struct stat before {};
  WriteFile(lock_path, JournalOf(old_bytes));
  ASSERT_EQ(chmod(lock_path.c_str(), 0644), 0);
  ASSERT_EQ(stat(lock_path.c_str(), &before), 0);
  WriteFile(ProfilePath(), old_bytes.substr(0, 7));  // cut where the writer died
  EXPECT_TRUE(WriteEntry("S", "added", "1"));
  struct stat after {};
  ASSERT_EQ(stat(lock_path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the lock file was to be replaced";
  EXPECT_EQ(ModeOf(lock_path), 0600u);
  EXPECT_EQ(ReadEntry("S", "k"), "old");
  EXPECT_EQ(ReadEntry("S", "j"), "kept");
  EXPECT_EQ(ReadEntry("S", "added"), "1");
  EXPECT_EQ(ReadFile(lock_path), "") << "the journal is cleared once the profile is whole";
}

// What a writer killed in the middle of a write in place leaves, a cut
// profile and a whole journal, is undone: a reader reads the journal's old
// content until a writer puts it back, and that writer then writes on it. A
// journal cut while it was written (its writer had not touched the profile
// yet) is emptied and the profile read as it is.
TEST_F(PrivateProfileTest, AWriteInPlaceThatDiedIsUndoneByTheNextHolderOfTheLock) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  ASSERT_TRUE(WriteEntry("S", "j", "kept"));
  const std::string old_bytes = Bytes();
  const std::string untouched = old_bytes;
  const std::string lock_path = ProfilePath() + ".lock";
  const std::string whole = JournalOf(old_bytes);
  std::string changed_byte = whole;
  changed_byte[30] ^= 1;
  const struct {
    const char* what;
    std::string journal;
    std::string profile;
  } cases[] = {
      // Whole journals: the profile goes back to the old content.
      {"a whole journal, the profile cut", whole, old_bytes.substr(0, 7)},
      {"a whole journal, the profile emptied", whole, ""},
      {"a whole journal, the profile written whole", whole, "[S]\r\nk=new\r\nj=kept\r\n"},
      // Torn journals: the profile was not touched yet, and is read as it is.
      {"a journal cut in its old bytes", whole.substr(0, whole.size() - 3), untouched},
      {"a journal cut in its header", whole.substr(0, 10), untouched},
      {"a journal with a byte changed", changed_byte, untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(ProfilePath(), c.profile);
    WriteFile(lock_path, c.journal);
    EXPECT_EQ(ReadEntry("S", "k"), "old");
    EXPECT_EQ(ReadEntry("S", "j"), "kept");
    EXPECT_EQ(ReadFile(lock_path), c.journal) << "a reader changes nothing";
    EXPECT_TRUE(WriteEntry("S", "added", "1"));
    EXPECT_EQ(ReadFile(lock_path), "");
    EXPECT_EQ(Bytes(), old_bytes + "added=1\r\n");
    WriteFile(ProfilePath(), old_bytes);
  }
}

// Where the directory refuses new files the profile is written in place
// under the journal; a failure at any step of that leaves the old profile
// or the new one, and the next writer starts from the content the failed
// write was reported to have left.
bool g_refused_creation = false;
bool g_read_seen = false;
int RefuseNewFilesAndFailNthCall(system_calls::Call call) {
  if (call == system_calls::Call::kRead) g_read_seen = true;
  if (call == system_calls::Call::kOpen && g_read_seen && !g_refused_creation) {
    g_refused_creation = true;  // the new copy's creation: the directory refuses it
    return EACCES;
  }
  return FailNthCall(call);
}

TEST_F(PrivateProfileTest, AFailureAtAnyStepOfAWriteInPlaceLeavesTheOldProfileOrTheNew) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string old_bytes = Bytes();
  const std::string lock_path = ProfilePath() + ".lock";
  const auto write_refused_directory = [](const char* value) {
    g_refused_creation = g_read_seen = false;
    system_calls::SetFaultHook(RefuseNewFilesAndFailNthCall);
    const bool saved = WriteEntry("S", "k", value);
    system_calls::SetFaultHook(nullptr);
    return saved;
  };
  g_calls_until_failure = 0;
  ASSERT_TRUE(write_refused_directory("new"));
  EXPECT_EQ(ReadEntry("S", "k"), "new");
  EXPECT_EQ(ReadFile(lock_path), "") << "the journal is emptied once the write is made";
  const std::vector<std::string> entries = DirectoryEntries(directory_);
  ASSERT_TRUE(WriteEntry("S", "k", "old"));

  const int descriptors = OpenDescriptors();
  int failed = 0;
  for (int failing = 1; failing < 60; ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing));
    g_calls_until_failure = failing;
    const bool saved = write_refused_directory("new");
    EXPECT_EQ(ReadEntry("S", "k"), saved ? "new" : "old");
    EXPECT_EQ(DirectoryEntries(directory_), entries) << "no temporary, no second journal";
    if (!saved) {
      ++failed;
      ASSERT_TRUE(WriteEntry("S", "other", "x"));
      EXPECT_EQ(ReadEntry("S", "k"), "old");
      EXPECT_EQ(ReadFile(lock_path), "");
    }
    WriteFile(ProfilePath(), old_bytes);
  }
  EXPECT_GT(failed, 10);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A key name with a zero byte inside (a damaged file) could not be told
// from two names in a key list, so the list leaves it out; its neighbours
// are listed whole.
TEST_F(PrivateProfileTest, AKeyNameWithAZeroByteIsLeftOutOfTheKeyList) {
  WriteProfileBytes(std::string("[S]\r\nbefore=1\r\nha\0lf=2\r\nafter=3\r\n", 34));
  char list[64];
  std::memset(list, 'x', sizeof list);
  const uint32_t count = GetPrivateProfileStringA("S", nullptr, "", list, sizeof list, kProfileFileName);
  EXPECT_EQ(std::string(list, count), std::string("before\0after\0", 13));
  EXPECT_EQ(list[count], '\0') << "the list's closing zero byte";
}

// A write that changes nothing rewrites nothing, but still flushes the
// file and its directory: the content may be what a writer killed before
// its directory flush left, and the success promises it is on disk.
TEST_F(PrivateProfileTest, AWriteThatChangesNothingLeavesTheFileAloneAndFlushed) {
  ASSERT_TRUE(WriteEntry("S", "k", "same"));
  struct stat before {};
  ASSERT_EQ(stat(ProfilePath().c_str(), &before), 0);
  g_recorded_calls.clear();
  system_calls::SetFaultHook(RecordCall);
  ASSERT_TRUE(WriteEntry("S", "k", "same"));
  system_calls::SetFaultHook(nullptr);
  EXPECT_EQ(std::count(g_recorded_calls.begin(), g_recorded_calls.end(), system_calls::Call::kFsync), 2);
  EXPECT_EQ(std::count(g_recorded_calls.begin(), g_recorded_calls.end(), system_calls::Call::kRename), 0);
  ASSERT_TRUE(WriteEntry("s", "K", "same"));
  struct stat after {};
  ASSERT_EQ(stat(ProfilePath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The flushes of a save, in their places: the new file's before the rename
// makes it the profile, the directory's after it.
TEST_F(PrivateProfileTest, ASaveFlushesTheNewFileBeforeItsRenameAndTheDirectoryAfter) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  g_recorded_calls.clear();
  system_calls::SetFaultHook(RecordCall);
  ASSERT_TRUE(WriteEntry("S", "k", "new"));
  system_calls::SetFaultHook(nullptr);
  const auto& calls = g_recorded_calls;
  const auto rename = std::find(calls.begin(), calls.end(), system_calls::Call::kRename);
  ASSERT_NE(rename, calls.end());
  const auto write = std::find(calls.begin(), rename, system_calls::Call::kWrite);
  ASSERT_NE(write, rename);
  EXPECT_NE(std::find(write, rename, system_calls::Call::kFsync), rename) << "the new file flushed before the rename";
  EXPECT_NE(std::find(rename, calls.end(), system_calls::Call::kFsync), calls.end()) << "the directory flushed after it";
}

// The directory a first save makes for the profile is flushed into its
// parent before the save goes on, or a power cut could take the profile
// away with its directory.
TEST_F(PrivateProfileTest, AProfileDirectoryTheSaveMakesIsFlushedIntoItsParent) {
  const std::string made = directory_ + "/config";
  ScopedEnvironment environment;
  environment.Set("ZDREL_PROFILE_DIR", made.c_str());
  g_recorded_calls.clear();
  system_calls::SetFaultHook(RecordCall);
  ASSERT_TRUE(WriteEntry("S", "k", "v"));
  system_calls::SetFaultHook(nullptr);
  const auto mkdir_call = std::find(g_recorded_calls.begin(), g_recorded_calls.end(), system_calls::Call::kMkdir);
  ASSERT_NE(mkdir_call, g_recorded_calls.end());
  const auto first_lock = std::find(mkdir_call, g_recorded_calls.end(), system_calls::Call::kFlock);
  EXPECT_NE(std::find(mkdir_call, first_lock, system_calls::Call::kFsync), first_lock)
      << "a flush between the directory's creation and the save";
  EXPECT_TRUE(fs::is_regular_file(made + "/zandurel.ini"));
}

// A save whose result would pass the size limit every reader keeps is
// refused and leaves the file byte for byte: otherwise no process could
// read or write the profile again.
TEST_F(PrivateProfileTest, AWriteThatWouldPassTheSizeLimitIsRefused) {
  const std::string head = "[Big]\r\nfill=";
  const std::string tail = "\r\n";
  const size_t fill = profile_file::kMaxProfileSize - 100 - head.size() - tail.size();
  WriteProfileBytes(head + std::string(fill, 'x') + tail);
  const std::string before = Bytes();
  ASSERT_EQ(before.size(), profile_file::kMaxProfileSize - 100);
  EXPECT_FALSE(WriteEntry("S", "k", std::string(200, 'v').c_str()));
  EXPECT_TRUE(Bytes() == before) << "the profile as it was";
  EXPECT_TRUE(WriteEntry("S", "k", "short"));
  EXPECT_LE(Bytes().size(), profile_file::kMaxProfileSize);
  EXPECT_EQ(ReadEntry("S", "k"), "short");
}

TEST_F(PrivateProfileTest, WithNoProfileDirectoryNothingIsWrittenOrFound) {
  ScopedEnvironment no_directory;
  for (const char* variable : {"ZDREL_PROFILE_DIR", "XDG_CONFIG_HOME", "HOME"}) no_directory.Set(variable, nullptr);
  g_calls_until_failure = 0;
  system_calls::SetFaultHook([](system_calls::Call call) { return call == system_calls::Call::kPasswordHome ? ENOENT : 0; });
  EXPECT_FALSE(WriteEntry("S", "k", "v"));
  EXPECT_EQ(UP_RegisterProduct("Alpha"), 0);
  EXPECT_FALSE(ProductIsRegistered("Alpha"));
  EXPECT_EQ(ReadEntry("S", "k"), "");
}

// A write refused before it takes the lock says why and where, as the
// tool then tells it: the step, the file it was at and the system's error
// or the rule; nothing is made on the way, and a read of the same path,
// where it fails, says the same.
int g_refused_call_error = 0;
system_calls::Call g_refused_call;
int RefuseOneKind(system_calls::Call call) { return call == g_refused_call ? g_refused_call_error : 0; }

TEST_F(PrivateProfileTest, AWriteRefusedBeforeTheLockSaysWhyAndWhere) {
  using failure_record::Kind;
  using failure_record::Step;
  using system_calls::Call;
  const std::string d = directory_;
  WriteFile(d + "/plain", "not a directory");
  fs::create_directory(d + "/folder.ini");
  WriteFile(d + "/target.ini", "[S]\r\nk=old\r\n");
  fs::create_symlink(d + "/missing/profile.ini", d + "/dangling.ini");
  fs::create_symlink("loop.ini", d + "/loop.ini");
  fs::create_symlink("target.ini", d + "/link.ini");
  struct Case {
    const char* what;
    std::string path;
    Call refused_call;
    int refused_error;
    Kind kind;
    Step step;
    std::string at;
    int error;
    bool read_fails_alike;
  };
  const Case cases[] = {
      {"a link into a missing directory", d + "/dangling.ini", Call::kSeek, 0, Kind::kSystem, Step::kFindDirectory,
       d + "/missing", ENOENT, false},
      {"a directory that cannot be made", d + "/nowhere/sub/profile.ini", Call::kSeek, 0, Kind::kSystem,
       Step::kMakeDirectory, d + "/nowhere/sub", ENOENT, false},
      {"a path through a file", d + "/plain/profile.ini", Call::kSeek, 0, Kind::kSystem, Step::kLookAt,
       d + "/plain/profile.ini", ENOTDIR, true},
      {"a link to itself", d + "/loop.ini", Call::kSeek, 0, Kind::kSystem, Step::kFollowLink, d + "/loop.ini",
       ELOOP, true},
      {"a link that cannot be read", d + "/link.ini", Call::kReadlink, EIO, Kind::kSystem, Step::kFollowLink,
       d + "/link.ini", EIO, true},
      {"a profile that cannot be looked at", d + "/target.ini", Call::kLstat, EACCES, Kind::kSystem, Step::kLookAt,
       d + "/target.ini", EACCES, true},
      {"a profile that is a directory", d + "/folder.ini", Call::kSeek, 0, Kind::kSystem, Step::kWrite,
       d + "/folder.ini", EINVAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> entries = DirectoryEntries(directory_);
    g_refused_call = c.refused_call;
    g_refused_call_error = c.refused_error;
    failure_record::Clear();
    system_calls::SetFaultHook(RefuseOneKind);
    EXPECT_EQ(WritePrivateProfileStringA("S", "k", "new", c.path.c_str()), 0);
    system_calls::SetFaultHook(nullptr);
    const failure_record::Failure why = failure_record::Last();
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.step, c.step);
    EXPECT_EQ(why.path, c.at);
    EXPECT_EQ(why.error, c.error);
    EXPECT_EQ(DirectoryEntries(directory_), entries);
    EXPECT_EQ(ReadFile(d + "/target.ini"), "[S]\r\nk=old\r\n");
    if (!c.read_fails_alike) continue;
    failure_record::Clear();
    char text[16] = {};
    system_calls::SetFaultHook(RefuseOneKind);
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "none", text, sizeof text, c.path.c_str()), 4u);
    system_calls::SetFaultHook(nullptr);
    EXPECT_STREQ(text, "none");
    EXPECT_EQ(failure_record::Last().step, c.step);
    EXPECT_EQ(failure_record::Last().path, c.at);
    EXPECT_EQ(failure_record::Last().error, c.error);
  }
  // No directory at all for a bare name: the rule, with the name.
  ScopedEnvironment no_directory;
  for (const char* variable : {"ZDREL_PROFILE_DIR", "XDG_CONFIG_HOME", "HOME"}) no_directory.Set(variable, nullptr);
  g_refused_call = Call::kPasswordHome;
  g_refused_call_error = ENOENT;
  failure_record::Clear();
  system_calls::SetFaultHook(RefuseOneKind);
  EXPECT_FALSE(WriteEntry("S", "k", "v"));
  system_calls::SetFaultHook(nullptr);
  EXPECT_EQ(failure_record::Last().kind, Kind::kNoLocation);
  EXPECT_EQ(failure_record::Last().path, kProfileFileName);
}

// The locks other programs may hold on the lock file, and whom each keeps
// waiting: a writer of an earlier version of this layer (flock), one of ours
// or a reader of ours (open-file-description locks), and a Windows program
// under Wine, whose byte-range lock Wine turns into a classic record lock on
// the first byte. Each is held by a child process: a classic lock of our own
// process would be dropped by the first close of the file in it.
struct HeldLock {
  const char* holder;
  int (*take)(int fd);
  bool writers_wait;
  bool readers_wait;
};

int TakeRecordLock(int fd, int command, short type, off_t length, off_t start = 0) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return fcntl(fd, command, &range);
}

const HeldLock kHeldLocks[] = {
    {"an earlier writer's flock", [](int fd) { return flock(fd, LOCK_EX); }, true, false},
    {"a writer's lock", [](int fd) { return TakeRecordLock(fd, F_OFD_SETLK, F_WRLCK, 0); }, true, true},
    {"a reader's lock", [](int fd) { return TakeRecordLock(fd, F_OFD_SETLK, F_RDLCK, 0); }, true, false},
    {"a Wine program's lock", [](int fd) { return TakeRecordLock(fd, F_SETLK, F_WRLCK, 1); }, true, true},
};

// A child that holds one of those locks until it is killed.
pid_t HoldInChild(const std::string& lock_path, const HeldLock& held) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    const char taken = fd >= 0 && held.take(fd) == 0 ? 'y' : 'n';
    if (write(ready[1], &taken, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char taken = 'n';
  const bool told = read(ready[0], &taken, 1) == 1;
  close(ready[0]);
  return told && taken == 'y' ? child : -1;
}

// The lock wait runs on the seam's clock, so that this test need not wait
// the real five seconds. A reader waits only when it must read the file
// afresh, which a change of the file's stamp makes it do.
TEST_F(PrivateProfileTest, WritersAndReadersWaitForTheLocksThatConcernThem) {
  for (const HeldLock& held : kHeldLocks) {
    SCOPED_TRACE(held.holder);
    ASSERT_TRUE(WriteEntry("S", "k", "old"));
    const pid_t holder = HoldInChild(ProfilePath() + ".lock", held);
    ASSERT_GT(holder, 0);
    system_calls::UseFakeClockForTesting(true);
    const int64_t started = system_calls::NowMilliseconds();
    EXPECT_EQ(WriteEntry("S", "k", "new"), !held.writers_wait);
    if (held.writers_wait) {
      EXPECT_GE(system_calls::NowMilliseconds() - started, 5000);
      EXPECT_LE(system_calls::NowMilliseconds() - started, 5100);
    }
    const std::string bytes = Bytes();
    WriteProfileBytes(bytes + "[T]\r\nk=edited\r\n");
    EXPECT_EQ(ReadEntry("T", "k"), held.readers_wait ? "" : "edited");
    system_calls::UseFakeClockForTesting(false);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(ReadEntry("S", "k"), "old");
    EXPECT_EQ(ReadEntry("T", "k"), "edited");
    EXPECT_TRUE(WriteEntry("S", "k", "new"));
    RemoveProfile();
  }
}

// A product that saves in a loop takes the lock again within microseconds
// of letting it go, before any waiter's next try: so one time in
// kTurnLookInterval it first looks whether someone waits in line (holds
// the turn), and waits behind them if so. Held here by a child, as a
// program of ours (an open-file-description lock) and a Windows program
// under Wine (a classic record lock) hold it while they wait.
TEST_F(PrivateProfileTest, AProgramThatTakesTheLockAgainAndAgainWaitsBehindWhoeverHoldsTheTurn) {
  constexpr auto kTurn = static_cast<off_t>(profile_sharing::kTurnByte);
  const HeldLock turns[] = {
      {"a waiter of ours", [](int fd) { return TakeRecordLock(fd, F_OFD_SETLK, F_WRLCK, 1, kTurn); }, true, true},
      {"a Windows program's waiter", [](int fd) { return TakeRecordLock(fd, F_SETLK, F_WRLCK, 1, kTurn); }, true,
       true},
  };
  constexpr int kTakes = static_cast<int>(profile_sharing::kTurnLookInterval);
  for (const HeldLock& held : turns) {
    SCOPED_TRACE(held.holder);
    ASSERT_TRUE(WriteEntry("S", "k", "0"));
    const pid_t holder = HoldInChild(ProfilePath() + ".lock", held);
    ASSERT_GT(holder, 0);
    system_calls::UseFakeClockForTesting(true);
    int writes_waited = 0;
    int reads_waited = 0;
    for (int take = 1; take <= kTakes; ++take) {
      const std::string before = Bytes();
      if (!WriteEntry("S", "k", std::to_string(take).c_str())) {
        ++writes_waited;
        EXPECT_EQ(Bytes(), before);
      }
    }
    for (int take = 1; take <= kTakes; ++take) {
      WriteProfileBytes(Bytes() + "[T" + std::to_string(take) + "]\r\nk=edited\r\n");  // read afresh
      if (ReadEntry(("T" + std::to_string(take)).c_str(), "k") != "edited") ++reads_waited;
    }
    system_calls::UseFakeClockForTesting(false);
    EXPECT_EQ(writes_waited, 1);
    EXPECT_EQ(reads_waited, 1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    for (int take = 1; take <= kTakes; ++take) EXPECT_TRUE(WriteEntry("S", "k", std::to_string(take).c_str()));
    RemoveProfile();
  }
}

// A waiter holds the turn while it waits, so that nobody who takes the lock
// again and again keeps it out, and lets it go once it has the lock or has
// given up. Looked at from another open file description in the seam's
// sleeps, through which every wait goes.
std::string g_turn_lock_path;
bool g_turn_held_in_the_wait = false;
int g_sleeps_until_holder_dies = 0;
pid_t g_dying_holder = -1;
bool TurnIsHeld(const std::string& lock_path) {
  const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_start = static_cast<off_t>(profile_sharing::kTurnByte);
  range.l_len = 1;
  const bool held = fd >= 0 && fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
  return held;
}
int WatchTheTurn(system_calls::Call call) {
  if (call != system_calls::Call::kSleep) return 0;
  if (TurnIsHeld(g_turn_lock_path)) g_turn_held_in_the_wait = true;
  if (g_dying_holder > 0 && --g_sleeps_until_holder_dies == 0) {
    kill(g_dying_holder, SIGKILL);
    waitpid(g_dying_holder, nullptr, 0);
    g_dying_holder = -1;
  }
  return 0;
}

TEST_F(PrivateProfileTest, AWaiterHoldsTheTurnUntilItHasTheLockOrGivesUp) {
  g_turn_lock_path = ProfilePath() + ".lock";
  const HeldLock& windows_lock = kHeldLocks[3];
  for (const bool holder_dies : {true, false}) {
    SCOPED_TRACE(holder_dies ? "the holder dies in the wait" : "the holder outlasts the wait");
    ASSERT_TRUE(WriteEntry("S", "k", "old"));
    const pid_t holder = HoldInChild(g_turn_lock_path, windows_lock);
    ASSERT_GT(holder, 0);
    g_turn_held_in_the_wait = false;
    g_dying_holder = holder_dies ? holder : -1;
    g_sleeps_until_holder_dies = 3;
    system_calls::UseFakeClockForTesting(true);
    system_calls::SetFaultHook(WatchTheTurn);
    EXPECT_EQ(WriteEntry("S", "k", "new"), holder_dies);
    system_calls::SetFaultHook(nullptr);
    system_calls::UseFakeClockForTesting(false);
    EXPECT_TRUE(g_turn_held_in_the_wait);
    EXPECT_FALSE(TurnIsHeld(g_turn_lock_path));
    if (!holder_dies) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    EXPECT_EQ(ReadEntry("S", "k"), holder_dies ? "new" : "old");
    RemoveProfile();
  }
}

// Where the caller may neither make nor open a lock file, a profile is still
// read: nobody who could write there could have made one either.
// A write that is refused for what stands at the profile's name makes
// nothing beside it: no lock file next to a FIFO or a directory, no
// directory for a dangling link to point into.
TEST_F(PrivateProfileTest, ARefusedWriteMakesNothingBesideTheProfile) {
  struct Case {
    const char* name;
    void (*make)(const std::string& profile, const std::string& directory);
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& profile, const std::string&) { ASSERT_EQ(mkfifo(profile.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& profile, const std::string&) { fs::create_directory(profile); }},
      {"a link into a missing directory",
       [](const std::string& profile, const std::string& directory) {
         fs::create_symlink(directory + "/missing/zandurel.ini", profile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(directory_)) fs::remove_all(entry.path());
    c.make(ProfilePath(), directory_);
    EXPECT_FALSE(WriteEntry("S", "k", "v"));
    EXPECT_EQ(DirectoryEntries(directory_), std::vector<std::string>{"zandurel.ini"});
  }
}

TEST_F(PrivateProfileTest, AReaderReadsWhereNoLockFileCanBeMade) {
  WriteProfileBytes("[S]\r\nk=v\r\n");
  static int opens = 0;
  opens = 0;
  // The first open is the lock file's (refused as a read-only directory
  // refuses it), the next the profile's.
  system_calls::SetFaultHook([](system_calls::Call call) { return call == system_calls::Call::kOpen && opens++ == 0 ? EACCES : 0; });
  EXPECT_EQ(ReadEntry("S", "k"), "v");
  EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini"}));
}

// A child the host starts while a save holds the lock must not keep holding
// it, however it is started: forked and living on with what fork gave it,
// forked again from that child, spawned (posix_spawn runs no fork
// handlers) or forked and made to exec.
struct ChildStart {
  const char* how;
  pid_t (*start)();
};

// Each start returns once the child is past what it does at its start
// (fork's handlers, which run before fork returns in the child, or its
// exec), so that a loaded machine cannot leave it unscheduled, still
// holding what it is about to close, when the test looks.
pid_t LongSleeper() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    (void)!write(ready[1], "r", 1);
    pause();  // lives on, with whatever descriptors fork gave it
    _exit(0);
  }
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  close(ready[1]);
  return child;
}

const ChildStart kChildStarts[] = {
    {"forked", LongSleeper},
    {"forked from a forked child",
     [] {
       int ready[2];
       if (pipe(ready) != 0) return pid_t{-1};
       const pid_t child = fork();
       if (child == 0) {
         const pid_t grandchild = LongSleeper();
         (void)!write(ready[1], &grandchild, sizeof grandchild);
         _exit(0);
       }
       pid_t grandchild = -1;
       (void)!read(ready[0], &grandchild, sizeof grandchild);
       waitpid(child, nullptr, 0);
       close(ready[0]);
       close(ready[1]);
       return grandchild;
     }},
    {"spawned",
     [] {
       pid_t child = -1;
       char sleep_path[] = "/bin/sleep";
       char seconds[] = "30";
       char* arguments[] = {sleep_path, seconds, nullptr};
       return posix_spawn(&child, sleep_path, nullptr, nullptr, arguments, environ) == 0 ? child : pid_t{-1};
     }},
    {"forked and made to exec",
     [] {
       int exec_done[2];
       if (pipe2(exec_done, O_CLOEXEC) != 0) return pid_t{-1};
       const pid_t child = fork();
       if (child == 0) {
         execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
         _exit(127);
       }
       close(exec_done[1]);
       char byte = 0;
       (void)!read(exec_done[0], &byte, 1);  // the end of file: the exec closed its copy
       close(exec_done[0]);
       return child;
     }},
};

TEST_F(PrivateProfileTest, AChildStartedDuringASaveDoesNotKeepTheLock) {
  for (const ChildStart& start : kChildStarts) {
    SCOPED_TRACE(start.how);
    ASSERT_TRUE(WriteEntry("S", "k", "old"));
    static pid_t child = 0;
    static pid_t (*start_child)() = nullptr;
    child = 0;
    start_child = start.start;
    system_calls::SetFaultHook([](system_calls::Call call) {
      if (call == system_calls::Call::kWrite && child == 0) child = start_child();
      return 0;
    });
    EXPECT_TRUE(WriteEntry("S", "k", "during"));
    system_calls::SetFaultHook(nullptr);
    ASSERT_GT(child, 0);
    system_calls::UseFakeClockForTesting(true);  // a held lock fails the next write at once
    EXPECT_TRUE(WriteEntry("S", "k", "after"));
    system_calls::UseFakeClockForTesting(false);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ReadEntry("S", "k"), "after");
  }
}

// A host that runs with standard input closed, as daemons do, hands the
// layer descriptor 0 for the lock file, the profile and the directory it
// sweeps: each must be used and closed like any other.
TEST_F(PrivateProfileTest, AHostWithoutStandardInputReadsAndWrites) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  WriteFile(directory_ + "/.zandurel.ini.Ab3dE6gH9jK1.tmp", "left by a killed writer");
  const int saved_input = dup(0);
  ASSERT_GE(saved_input, 0);
  close(0);
  system_calls::UseFakeClockForTesting(true);  // a lock left held would fail the next write at once
  const bool first = WriteEntry("S", "k", "one");
  const std::string after_first = ReadEntry("S", "k");
  WriteProfileBytes(Bytes() + "[T]\r\nk=edited\r\n");
  const std::string edited = ReadEntry("T", "k");
  const bool second = WriteEntry("S", "k", "two");
  system_calls::UseFakeClockForTesting(false);
  const bool input_free = fcntl(0, F_GETFD) == -1;
  dup2(saved_input, 0);
  close(saved_input);
  EXPECT_TRUE(first);
  EXPECT_EQ(after_first, "one");
  EXPECT_EQ(edited, "edited");
  EXPECT_TRUE(second);
  EXPECT_EQ(ReadEntry("S", "k"), "two");
  EXPECT_TRUE(input_free) << "descriptor 0 was left open";
  EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
}

TEST_F(PrivateProfileTest, StaleTemporariesAreSweptAndOthersKept) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  // What killed writers leave: today's names and the older pid.count names,
  // which also show that names someone made beforehand do not stop a save.
  const std::vector<std::string> stale = {".zandurel.ini.Ab3dE6gH9jK1.tmp",
                                          ".zandurel.ini." + std::to_string(getpid()) + ".0.tmp",
                                          ".zandurel.ini." + std::to_string(getpid()) + ".1.tmp"};
  for (const std::string& name : stale) WriteFile(directory_ + "/" + name, "[S]\nk=stale\n");
  WriteFile(directory_ + "/other.tmp", "x");
  WriteFile(directory_ + "/.zandurel.ini.tmp", "x");  // no random part: not ours
  WriteFile(directory_ + "/.zandurel.ini.backup", "x");  // a person's copy
  WriteFile(directory_ + "/.other.ini.Ab3dE6gH9jK1.tmp", "x");  // another profile's writer
  ASSERT_TRUE(WriteEntry("S", "k", "new"));
  EXPECT_EQ(DirectoryEntries(directory_),
            (std::vector<std::string>{".other.ini.Ab3dE6gH9jK1.tmp", ".zandurel.ini.backup", ".zandurel.ini.tmp",
                                      "other.tmp", "zandurel.ini", "zandurel.ini.lock"}));
}

// A link at the lock file's name is never followed: a writer puts a lock
// file of its own in its place, and what the link pointed at stays as it was.
TEST_F(PrivateProfileTest, ALinkAtTheLockFilesNameIsNeverFollowed) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string victim = directory_ + "/victim";
  WriteFile(victim, "untouched");
  fs::remove(ProfilePath() + ".lock");
  fs::create_symlink(victim, ProfilePath() + ".lock");
  EXPECT_EQ(ReadEntry("S", "k"), "old");
  EXPECT_TRUE(WriteEntry("S", "k", "new"));
  EXPECT_EQ(ReadEntry("S", "k"), "new");
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ProfilePath() + ".lock")));
}

// Replacing a lock file that stands in the way (here a link at its name)
// is a step of the save like any other: a failure at the replacement's
// creation, its rights or its rename fails the save, leaves the link and no
// half-made lock file, and a failure anywhere else loses nothing either.
TEST_F(PrivateProfileTest, AFailureAtAnyStepOfReplacingTheLockFileFailsTheSave) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string old_bytes = Bytes();
  const std::string lock_path = ProfilePath() + ".lock";
  const auto plant_link = [&] {
    fs::remove(lock_path);
    fs::create_symlink(directory_ + "/victim", lock_path);
  };
  plant_link();
  g_recorded_calls.clear();
  system_calls::SetFaultHook(RecordCall);
  ASSERT_TRUE(WriteEntry("S", "k", "counted"));
  system_calls::SetFaultHook(nullptr);
  const std::vector<system_calls::Call> calls = g_recorded_calls;
  const size_t renamed = std::find(calls.begin(), calls.end(), system_calls::Call::kRename) - calls.begin();
  const size_t chmod = std::find(calls.begin(), calls.end(), system_calls::Call::kFchmod) - calls.begin();
  ASSERT_LT(chmod, renamed);
  ASSERT_LT(renamed, calls.size());
  size_t created = chmod;
  while (created > 0 && calls[created] != system_calls::Call::kOpen) --created;
  ASSERT_EQ(calls[created], system_calls::Call::kOpen);

  for (size_t failing = 0; failing < calls.size(); ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing + 1) + ", kind " + std::to_string(static_cast<int>(calls[failing])));
    WriteProfileBytes(old_bytes);
    plant_link();
    g_calls_until_failure = static_cast<int>(failing) + 1;
    failure_record::Clear();
    system_calls::SetFaultHook(FailNthCall);
    const bool saved = WriteEntry("S", "k", "new");
    system_calls::SetFaultHook(nullptr);
    if (failing == created || failing == chmod || failing == renamed) {
      EXPECT_FALSE(saved);
      EXPECT_TRUE(fs::is_symlink(lock_path));
      const failure_record::Failure& why = failure_record::Last();
      EXPECT_EQ(why.step, failure_record::Step::kTakeLock);
      EXPECT_EQ(why.error, EIO) << "the step that failed, not one after it";
      EXPECT_EQ(why.path, lock_path);
    }
    EXPECT_EQ(Bytes(), saved ? Bytes() : old_bytes);
    EXPECT_EQ(ReadEntry("S", "k"), saved ? "new" : "old");
    EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
  }
}

// A replacement lock file's name is drawn from the kernel's random source
// until the process has its own key; where that source fails, no lock file
// is made under a name anyone could have predicted.
TEST_F(PrivateProfileTest, ALockFileIsNotReplacedUnderAPredictableName) {
  WriteProfileBytes("[S]\r\nk=old\r\n");
  fs::create_symlink(directory_ + "/victim", ProfilePath() + ".lock");
  static int draws = 0;
  draws = 0;
  system_calls::SetFaultHook([](system_calls::Call call) { return call == system_calls::Call::kRandom ? (++draws, EIO) : 0; });
  const bool saved = WriteEntry("S", "k", "new");
  system_calls::SetFaultHook(nullptr);
  // Where an earlier test of this process drew the key, no draw is made.
  EXPECT_EQ(saved, draws == 0);
  EXPECT_EQ(ReadEntry("S", "k"), saved ? "new" : "old");
  EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
  EXPECT_EQ(fs::is_symlink(ProfilePath() + ".lock"), !saved);
}

// The lock that counts is the one on the file at the name; a writer or a
// reader that finds the lock file changed under it takes the new one, but
// only until the wait's deadline: a lock not had by then is not had.
TEST_F(PrivateProfileTest, ALockFileChangedUnderItsWaiterPastTheDeadlineIsNotTaken) {
  struct Case {
    const char* who;
    bool write;
  };
  for (const Case c : {Case{"a writer", true}, Case{"a reader", false}}) {
    SCOPED_TRACE(c.who);
    ASSERT_TRUE(WriteEntry("S", "k", "old"));
    WriteProfileBytes(Bytes() + "[T]\r\nk=edited\r\n");  // a reader must read afresh, under the lock
    const std::string before = Bytes();
    static bool locked = false;
    static bool moved = false;
    locked = moved = false;
    system_calls::UseFakeClockForTesting(true);
    // The first look at the name after the lock is had finds the lock file
    // gone, and the deadline passed meanwhile.
    system_calls::SetFaultHook([](system_calls::Call call) {
      if (call == system_calls::Call::kLockRange) locked = true;
      if (call != system_calls::Call::kLstat || !locked || moved) return 0;
      moved = true;
      system_calls::SleepMicroseconds(int64_t{6} * 1000 * 1000);
      return ENOENT;
    });
    const bool done = c.write ? WriteEntry("S", "k", "new") : ReadEntry("T", "k") == "edited";
    system_calls::SetFaultHook(nullptr);
    system_calls::UseFakeClockForTesting(false);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(done);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(ReadEntry("T", "k"), "edited");
    RemoveProfile();
  }
}

// A save takes its lock in one round wherever its lock file comes from:
// one it made or put in place is known as the file at the name from then
// on, so that the look at the name after the lock is had finds it the same
// and no second round of opening and locking is spent.
TEST_F(PrivateProfileTest, ASaveTakesTheLockOnceWhereverItsLockFileComesFrom) {
  const std::string lock_path = ProfilePath() + ".lock";
  struct Case {
    const char* what;
    void (*prepare)(const std::string& lock_path, const std::string& directory);
  };
  const Case cases[] = {
      {"one already there", [](const std::string&, const std::string&) {}},
      {"one it makes", [](const std::string& lock_path, const std::string&) { fs::remove(lock_path); }},
      {"one it puts in place of a link", [](const std::string& lock_path, const std::string& directory) {
         fs::remove(lock_path);
         fs::create_symlink(directory + "/victim", lock_path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteEntry("S", "k", "old"));
    c.prepare(lock_path, directory_);
    g_recorded_calls.clear();
    system_calls::SetFaultHook(RecordCall);
    EXPECT_TRUE(WriteEntry("S", "k", "new"));
    system_calls::SetFaultHook(nullptr);
    const auto& calls = g_recorded_calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), system_calls::Call::kFlock), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), system_calls::Call::kLockRange), 1);
  }
}

// A lock file the save makes is at its name only once it has its rights:
// while they are being given, another writer opening the name would find a
// file its maker alone may open, take it for one of no use to it, and put
// its own in its place while the maker takes its lock. Looked at from the
// seam, at each change of the new file's rights.
std::string g_lock_path_to_watch;
int g_lock_file_at_name_while_given_rights = 0;
int WatchLockFileName(system_calls::Call call) {
  struct stat info {};
  if ((call == system_calls::Call::kFchmod || call == system_calls::Call::kSetXattr) &&
      lstat(g_lock_path_to_watch.c_str(), &info) == 0) {
    ++g_lock_file_at_name_while_given_rights;
  }
  return 0;
}

TEST_F(PrivateProfileTest, ANewLockFileIsAtItsNameOnlyWithItsRights) {
  g_lock_path_to_watch = ProfilePath() + ".lock";
  for (const bool profile_first : {false, true}) {
    SCOPED_TRACE(profile_first ? "beside a profile" : "with a new profile");
    if (profile_first) ASSERT_TRUE(WriteEntry("S", "k", "old"));
    fs::remove(g_lock_path_to_watch);
    g_lock_file_at_name_while_given_rights = 0;
    system_calls::SetFaultHook(WatchLockFileName);
    EXPECT_TRUE(WriteEntry("S", "k", "new"));
    system_calls::SetFaultHook(nullptr);
    EXPECT_EQ(g_lock_file_at_name_while_given_rights, 0);
    EXPECT_TRUE(fs::exists(g_lock_path_to_watch));
    EXPECT_EQ(ReadEntry("S", "k"), "new");
    // Nothing of its making is left beside it.
    for (const std::string& name : DirectoryEntries(directory_)) {
      EXPECT_EQ(name.find(".lock."), std::string::npos) << name;
    }
  }
}

// A lock not had says why, for the tool to tell: another's hold that
// lasted the whole wait is a busy lock, and any other refusal is the
// system's, with its error, even one that comes only after the wait ran
// out. The seam plays both the holder (EWOULDBLOCK, as flock answers while
// another holds the lock) and the system.
int64_t g_wait_ends = 0;
int g_flock_error_in_the_wait = 0;
int g_flock_error_after_the_wait = 0;
int RefuseFlock(system_calls::Call call) {
  if (call != system_calls::Call::kFlock) return 0;
  return system_calls::NowMilliseconds() >= g_wait_ends ? g_flock_error_after_the_wait : g_flock_error_in_the_wait;
}

TEST_F(PrivateProfileTest, ALockNotHadSaysWhetherAnotherHoldsItOrTheSystemRefused) {
  using failure_record::Kind;
  struct Case {
    const char* what;
    int in_the_wait;
    int after_the_wait;
    Kind kind;
    int error;
  };
  const Case cases[] = {
      {"held by another all along", EWOULDBLOCK, EWOULDBLOCK, Kind::kLockBusy, 0},
      {"held, then refused by the system once the wait ran out", EWOULDBLOCK, ENOLCK, Kind::kSystem, ENOLCK},
      {"refused by the system at once", ENOLCK, ENOLCK, Kind::kSystem, ENOLCK},
  };
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string before = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_flock_error_in_the_wait = c.in_the_wait;
    g_flock_error_after_the_wait = c.after_the_wait;
    system_calls::UseFakeClockForTesting(true);
    g_wait_ends = system_calls::NowMilliseconds() + profile_sharing::kLockWaitMilliseconds;
    failure_record::Clear();
    system_calls::SetFaultHook(RefuseFlock);
    EXPECT_FALSE(WriteEntry("S", "k", "new"));
    system_calls::SetFaultHook(nullptr);
    system_calls::UseFakeClockForTesting(false);
    const failure_record::Failure why = failure_record::Last();
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.step, failure_record::Step::kTakeLock);
    EXPECT_EQ(why.path, ProfilePath() + ".lock");
    EXPECT_EQ(why.error, c.error);
    EXPECT_EQ(Bytes(), before);
  }
}

// A read makes nothing: where there is no lock file yet (a profile copied
// in, or made by an editor) it reads without one, and a link is never a way
// to make a file beside whatever it points at.
TEST_F(PrivateProfileTest, AReadMakesNoLockFile) {
  const std::string elsewhere = directory_ + "/elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* how;
    bool linked;
  };
  for (const Case c : {Case{"the profile itself", false}, Case{"through a link", true}}) {
    SCOPED_TRACE(c.how);
    RemoveProfile();
    const std::string file = c.linked ? elsewhere + "/target.ini" : ProfilePath();
    WriteFile(file, "[S]\r\nk=v\r\n");
    if (c.linked) fs::create_symlink(file, ProfilePath());
    EXPECT_EQ(ReadEntry("S", "k"), "v");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".lock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ProfilePath() + ".lock")));
  }
}

// The lock file is for those who may write the profile: read and write for
// its owner, for the group and others only where the profile lets them
// write, and it follows the profile's mode when that changes.
TEST_F(PrivateProfileTest, TheLockFileIsForThoseWhoMayWriteTheProfile) {
  struct Case {
    mode_t profile;
    mode_t lock;
  };
  const Case cases[] = {{0600, 0600}, {0644, 0600}, {0640, 0600}, {0664, 0660},
                        {0620, 0660}, {0646, 0606}, {0666, 0666}, {0444, 0600}};
  const std::string lock = ProfilePath() + ".lock";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.profile));
    fs::remove(lock);
    WriteProfileBytes("[S]\r\nk=old\r\n");
    ASSERT_EQ(chmod(ProfilePath().c_str(), c.profile), 0);
    WriteEntry("S", "k", "new");  // refused for the read-only profile, which still has a lock file made
    EXPECT_EQ(ModeOf(lock), c.lock);
  }
  // The profile made writable again, and then no longer for its group.
  ASSERT_EQ(chmod(ProfilePath().c_str(), 0664), 0);
  EXPECT_TRUE(WriteEntry("S", "k", "writable again"));
  EXPECT_EQ(ModeOf(lock), 0660u);
  ASSERT_EQ(chmod(ProfilePath().c_str(), 0644), 0);
  EXPECT_TRUE(WriteEntry("S", "k", "the group's no more"));
  EXPECT_EQ(ModeOf(lock), 0600u);
}

// A profile with a second name (a hard link) is split by the first save:
// the save makes a new file, as every save does so that a crash leaves a
// whole one, and the other name keeps the content it had.
TEST_F(PrivateProfileTest, ASaveSplitsAHardLinkedProfile) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string other_name = directory_ + "/other-name.ini";
  ASSERT_EQ(link(ProfilePath().c_str(), other_name.c_str()), 0);
  ASSERT_TRUE(WriteEntry("S", "k", "new"));
  EXPECT_EQ(ReadEntry("S", "k"), "new");
  EXPECT_EQ(ReadFile(other_name), "[S]\r\nk=old\r\n");
}

// Extended attributes, a POSIX ACL among them, stay with the profile.
TEST_F(PrivateProfileTest, AttributesAndTheAclAreKept) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  // system.posix_acl_access: version 2, then (tag, permissions, id) entries:
  // the owner rw, user 4242 r, the group r, the mask r, others nothing.
  const uint32_t acl[] = {2, 0x00060001u, 0xFFFFFFFFu, 0x00040002u, 4242, 0x00040004u,
                          0xFFFFFFFFu, 0x00040010u, 0xFFFFFFFFu, 0x00000020u, 0xFFFFFFFFu};
  ASSERT_EQ(setxattr(ProfilePath().c_str(), "user.origin", "windows", 7, 0), 0);
  const bool has_acl = setxattr(ProfilePath().c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
  ASSERT_TRUE(WriteEntry("S", "k", "new"));
  char value[64] = {};
  EXPECT_EQ(getxattr(ProfilePath().c_str(), "user.origin", value, sizeof value), 7);
  EXPECT_STREQ(value, "windows");
  if (!has_acl) GTEST_SKIP() << "this file system keeps no ACL";
  char copied[sizeof acl] = {};
  EXPECT_EQ(getxattr(ProfilePath().c_str(), "system.posix_acl_access", copied, sizeof copied),
            static_cast<ssize_t>(sizeof acl));
  EXPECT_EQ(std::memcmp(copied, acl, sizeof acl), 0);
}

// Fails the nth call of one kind made after the save first lists the
// profile's attributes (the attribute copy is the only listing).
system_calls::Call g_failing_kind;
int g_failing_occurrence = 0;
bool g_listing_seen = false;
int FailNthCallOfKindInTheCopy(system_calls::Call call) {
  if (call == system_calls::Call::kListXattr) g_listing_seen = true;
  if (!g_listing_seen || call != g_failing_kind || g_failing_occurrence == 0) return 0;
  return --g_failing_occurrence == 0 ? g_injected_error : 0;
}

// The copy of the profile's attributes to the new file: a failure to list,
// read or set one fails the save and leaves the profile as it was, unless
// it says the caller may not copy that attribute (or the file system keeps
// none), which leaves the attribute behind; a list or a value that grew
// between its two calls (ERANGE) is asked again, and copied whole.
TEST_F(PrivateProfileTest, AnAttributeThatCannotBeCopiedFailsTheSaveUnlessItMayNotBe) {
  using system_calls::Call;
  struct Case {
    const char* what;
    Call kind;
    int occurrence;
    int error;
    bool saved;
    bool first_copied;  // user.first, read first; user.second always where saved
  };
  const Case cases[] = {
      {"the list's size fails", Call::kListXattr, 1, EIO, false, false},
      {"the list fails", Call::kListXattr, 2, EIO, false, false},
      {"the list grew", Call::kListXattr, 2, ERANGE, true, true},
      {"no attributes kept here", Call::kListXattr, 1, ENOTSUP, true, false},
      {"a value's size fails", Call::kGetXattr, 1, EIO, false, false},
      {"a value fails", Call::kGetXattr, 2, EIO, false, false},
      {"a value grew", Call::kGetXattr, 2, ERANGE, true, true},
      {"a value the caller may not read", Call::kGetXattr, 1, EACCES, true, false},
      {"a value gone", Call::kGetXattr, 1, ENODATA, true, false},
      {"a value not set", Call::kSetXattr, 1, EIO, false, false},
      {"a value the caller may not set", Call::kSetXattr, 1, EPERM, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveProfile();
    ASSERT_TRUE(WriteEntry("S", "k", "old"));
    ASSERT_EQ(setxattr(ProfilePath().c_str(), "user.first", "one", 3, 0), 0);
    ASSERT_EQ(setxattr(ProfilePath().c_str(), "user.second", "two2", 4, 0), 0);
    const std::string old_bytes = Bytes();
    char first[8] = {};
    ASSERT_EQ(listxattr(ProfilePath().c_str(), first, sizeof first), -1) << "the list must not fit 8 bytes";
    std::string names(64, '\0');
    names.resize(static_cast<size_t>(listxattr(ProfilePath().c_str(), names.data(), names.size())));
    ASSERT_EQ(names.substr(0, 11), std::string("user.first\0", 11)) << "user.first must be listed first";

    g_failing_kind = c.kind;
    g_failing_occurrence = c.occurrence;
    g_listing_seen = false;
    g_injected_error = c.error;
    failure_record::Clear();
    system_calls::SetFaultHook(FailNthCallOfKindInTheCopy);
    const bool saved = WriteEntry("S", "k", "new");
    system_calls::SetFaultHook(nullptr);
    g_injected_error = EIO;
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(g_failing_occurrence, 0) << "the failing call was not made";
    EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
    if (!saved) {
      EXPECT_EQ(Bytes(), old_bytes);
      EXPECT_EQ(failure_record::Last().error, c.error);
      EXPECT_EQ(failure_record::Last().step, failure_record::Step::kWriteNewCopy);
      continue;
    }
    EXPECT_EQ(ReadEntry("S", "k"), "new");
    char value[8] = {};
    EXPECT_EQ(getxattr(ProfilePath().c_str(), "user.first", value, sizeof value), c.first_copied ? 3 : -1);
    if (c.first_copied) EXPECT_STREQ(value, "one");
    const bool second_copied = c.kind != Call::kListXattr || c.first_copied;
    std::memset(value, 0, sizeof value);
    EXPECT_EQ(getxattr(ProfilePath().c_str(), "user.second", value, sizeof value), second_copied ? 4 : -1);
    if (second_copied) EXPECT_STREQ(value, "two2");
  }
}

TEST_F(PrivateProfileTest, AnUnwritableDirectoryFailsTheWrite) {
  const std::string file = directory_ + "/not-a-directory";
  WriteProfileBytes("");
  fs::copy_file(ProfilePath(), file);
  ScopedEnvironment environment;
  environment.Set("ZDREL_PROFILE_DIR", (file + "/sub").c_str());
  EXPECT_EQ(UP_RegisterProduct("Alpha"), 0);
  EXPECT_FALSE(ProductIsRegistered("Alpha"));
}

TEST_F(PrivateProfileTest, ThreadsWritingAtOnceLoseNoEntry) {
  constexpr int kThreads = 8;
  constexpr int kWritesEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kWritesEach; ++i) {
        const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(WriteEntry("S", key.c_str(), "v"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWritesEach; ++i) {
      const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(ReadEntry("S", key.c_str()), "v") << key;
    }
  }
}

TEST_F(PrivateProfileTest, ProcessesEnrollingAtOnceAreAllEnrolled) {
  constexpr int kProcesses = 8;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char go;
      const bool started = read(start[0], &go, 1) == 0;  // every child wakes at the close
      const std::string name = "Product" + std::to_string(p);
      _exit(started && UP_RegisterProduct(name.c_str()) == 1 ? 0 : 1);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_TRUE(ProductIsRegistered(("Product" + std::to_string(p)).c_str())) << p;
  }
}

}  // namespace
}  // namespace zdrel::testing
