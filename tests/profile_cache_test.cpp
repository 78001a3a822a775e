// The kept parse of the profile is exact: a read never returns what the
// file no longer says, however the file was changed, and one exported call
// validates the file once.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "privateprofile/file_stamp.h"
#include "privateprofile/system_calls.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

class ProfileCacheTest : public ProfileTest {
 protected:
  void TearDown() override {
    system_calls::SetFaultHook(nullptr);
    ProfileTest::TearDown();
  }
  // Sets the profile's times an hour back, as for a profile untouched since
  // then, and lets the change time (which only the kernel sets) fall more
  // than a clock tick behind: a read of it may then be kept.
  void AgeProfile() const {
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ProfilePath().c_str(), hour_ago, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

std::atomic<int> g_lstats{0};
std::atomic<int> g_opens{0};
int CountCalls(system_calls::Call call) {
  if (call == system_calls::Call::kLstat) ++g_lstats;
  if (call == system_calls::Call::kOpen) ++g_opens;
  return 0;
}

TEST_F(ProfileCacheTest, ANewestQueryValidatesTheProfileOnce) {
  for (int p = 0; p < 20; ++p) {
    const std::string product = "P" + std::to_string(p);
    ASSERT_EQ(UP_RegisterProduct(product.c_str()), 1);
    ASSERT_EQ(UP_SetSpecificString(product.c_str(), "City", product.c_str()), 1);
  }
  AgeProfile();
  char value[256];
  char product[256];
  ASSERT_EQ(UP_GetNewestString("City", value, sizeof value, product, sizeof product), 1);  // read, kept
  g_lstats = 0;
  g_opens = 0;
  system_calls::SetFaultHook(CountCalls);
  ASSERT_EQ(UP_GetNewestString("City", value, sizeof value, product, sizeof product), 1);
  system_calls::SetFaultHook(nullptr);
  EXPECT_EQ(g_lstats.load(), 1) << "one validation for 41 reads";
  EXPECT_EQ(g_opens.load(), 0) << "the kept parse, not the file";
}

// A thread that has proved nothing yet takes the parse another thread
// kept, once one look at the file's stamp proves it current: it opens no
// file.
TEST_F(ProfileCacheTest, AnotherThreadTakesTheKeptParseWithoutReadingTheFile) {
  ASSERT_EQ(UP_RegisterProduct("P"), 1);
  ASSERT_EQ(UP_SetSpecificString("P", "City", "Porto"), 1);
  AgeProfile();
  char value[64] = {};
  ASSERT_EQ(UP_GetSpecificString("P", "City", value, sizeof value, nullptr), 1);  // read, kept
  g_opens = 0;
  system_calls::SetFaultHook(CountCalls);
  int32_t found = 0;
  std::thread([&] { found = UP_GetSpecificString("P", "City", value, sizeof value, nullptr); }).join();
  system_calls::SetFaultHook(nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(value, "Porto");
  EXPECT_EQ(g_opens.load(), 0) << "the kept parse, not the file";
}

// The stamp that proves a kept version current is the stamp of the file
// the path leads to, links followed; where that file cannot be found out,
// no stamp is taken at all, so that nothing kept is given again on it. A
// missing file has a stamp of its own, that it is missing.
int g_lstat_error = 0;
int FailLstat(system_calls::Call call) { return call == system_calls::Call::kLstat ? g_lstat_error : 0; }

TEST_F(ProfileCacheTest, AStampIsTakenOnlyOfTheFileThePathLeadsTo) {
  WriteFile(directory_ + "/target", "[S]\r\nk=v\r\n");
  symlink("target", (directory_ + "/link").c_str());
  symlink("nowhere", (directory_ + "/dangling").c_str());
  symlink("loop", (directory_ + "/loop").c_str());
  struct stat target {};
  ASSERT_EQ(stat((directory_ + "/target").c_str(), &target), 0);
  struct Case {
    const char* what;
    const char* name;
    int lstat_error;
    bool taken;
    bool exists;
  };
  const Case cases[] = {
      {"a file", "target", 0, true, true},
      {"a link to it", "link", 0, true, true},
      {"a missing file", "missing", 0, true, false},
      {"a dangling link", "dangling", 0, true, false},
      {"a link to itself", "loop", 0, false, false},
      {"a file lstat cannot look at", "target", EACCES, false, false},
      {"a file lstat says is gone", "target", ENOENT, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_stamp::FileStamp stamp;
    stamp.size = -5;
    g_lstat_error = c.lstat_error;
    system_calls::SetFaultHook(FailLstat);
    const bool taken = file_stamp::StampProfile(directory_ + "/" + c.name, &stamp);
    system_calls::SetFaultHook(nullptr);
    EXPECT_EQ(taken, c.taken);
    if (!taken) {
      EXPECT_EQ(stamp.size, -5) << "a stamp left as it was";
      continue;
    }
    EXPECT_EQ(stamp.exists, c.exists);
    EXPECT_EQ(stamp, c.exists ? file_stamp::StampOf(target) : file_stamp::FileStamp());
  }
}

// What a view pinned is let go when the view closes: once a newer version
// is kept, nothing holds the old one, whose memory goes back to the host.
// A profile of megabytes shows it in the heap's own count.
TEST_F(ProfileCacheTest, AVersionNoViewHoldsAnyLongerIsFreed) {
  const auto in_use = [] {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long long>(heap.uordblks + heap.hblkhd);
  };
  if (in_use() == 0) GTEST_SKIP() << "this allocator keeps no count";
  constexpr size_t kBigValue = 200;
  std::string big = "[S]\r\nk=small\r\n";
  for (int i = 0; big.size() < (size_t{8} << 20); ++i) {
    big += "key" + std::to_string(i) + "=" + std::string(kBigValue, 'v') + "\r\n";
  }
  const long long before = in_use();
  for (int round = 0; round < 3; ++round) {
    WriteProfileBytes(big + std::to_string(round) + "=\r\n");
    EXPECT_EQ(ReadEntry("S", "k"), "small");
    char value[256] = {};
    EXPECT_GT(GetPrivateProfileStringA("S", "key0", "", value, sizeof value, kProfileFileName), 0u);
  }
  WriteProfileBytes("[S]\r\nk=small\r\n");
  EXPECT_EQ(ReadEntry("S", "k"), "small");
  EXPECT_LT(in_use() - before, static_cast<long long>(big.size() / 2))
      << "a version no view holds is still in memory";
}

// A writer does not keep what it saved as the parsed profile: an edit in
// place while the save flushes its directory, with the modification time
// put back as `touch -r` puts it, leaves every time but the change time as
// the save left them, and the change time of that edit may fall in the
// save's own clock tick. The writer's next read sees the edit.
int g_edits_at_directory_flush = 0;
bool g_renamed = false;
std::string g_edited_profile;
int EditAtTheDirectoryFlush(system_calls::Call call) {
  if (call == system_calls::Call::kRename) g_renamed = true;
  if (call != system_calls::Call::kFsync || !g_renamed || g_edits_at_directory_flush > 0) return 0;
  ++g_edits_at_directory_flush;
  struct stat before {};
  const int fd = open(g_edited_profile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &before) != 0) return 0;
  char bytes[256] = {};
  const ssize_t count = pread(fd, bytes, sizeof bytes - 1, 0);
  if (count > 0) {
    char* value = std::strstr(bytes, "bbbb");
    if (value != nullptr) (void)!pwrite(fd, "cccc", 4, value - bytes);
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  futimens(fd, times);
  close(fd);
  return 0;
}

TEST_F(ProfileCacheTest, AnEditInPlaceWhileAWriterFlushesItsSaveIsSeenByTheWriter) {
  ASSERT_TRUE(WriteEntry("S", "k", "aaaa"));
  AgeProfile();
  ASSERT_EQ(ReadEntry("S", "k"), "aaaa");
  g_edited_profile = ProfilePath();
  g_edits_at_directory_flush = 0;
  g_renamed = false;
  system_calls::SetFaultHook(EditAtTheDirectoryFlush);
  ASSERT_TRUE(WriteEntry("S", "k", "bbbb"));
  system_calls::SetFaultHook(nullptr);
  ASSERT_EQ(g_edits_at_directory_flush, 1);
  for (int read = 0; read < 50; ++read) ASSERT_EQ(ReadEntry("S", "k"), "cccc") << "read " << read;
}

// Where file times have whole seconds (ext4 made with small inodes, older
// volumes; FAT has 2 s steps), two versions within one second have the same
// times. The seam shows every time as such a file system does, and changes
// in place within the second of a kept read must still be seen.
class WholeSecondTimesTest : public ProfileCacheTest {
 protected:
  void SetUp() override {
    ProfileCacheTest::SetUp();
    system_calls::UseTimeStepForTesting(1000000000);
  }
  void TearDown() override {
    system_calls::UseTimeStepForTesting(0);
    ProfileCacheTest::TearDown();
  }
  // Waits for the start of a second of the wall clock, so that what the
  // test does next falls within one second.
  static void WaitForTheStartOfASecond() {
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_nsec > 50000000 && now.tv_nsec < 300000000) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(WholeSecondTimesTest, ChangesWithinTheSecondOfAKeptReadAreSeen) {
  struct Change {
    const char* how;
    void (*make)(const std::string& path);
  };
  const Change changes[] = {
      {"written in place",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(pwrite(fd, "bbbb", 4, 6), 4);
         close(fd);
       }},
      {"truncated and written again", [](const std::string& path) { WriteFile(path, "[S]\nk=bbbb\n"); }},
      {"by another process's write",
       [](const std::string&) {
         const pid_t child = fork();
         if (child == 0) _exit(WriteEntry("S", "k", "bbbb") ? 0 : 1);
         int status = 0;
         waitpid(child, &status, 0);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.how);
    WaitForTheStartOfASecond();
    WriteProfileBytes("[S]\nk=aaaa\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past a clock tick
    ASSERT_EQ(ReadEntry("S", "k"), "aaaa");
    change.make(ProfilePath());
    EXPECT_EQ(ReadEntry("S", "k"), "bbbb");
  }
}

// Where times are fine-grained, the file system still stamps them from a
// clock that advances once a scheduler tick. The seam shows times in steps
// of 10 ms, as such a clock gives them: an edit in place within the step of
// the change before it leaves the same stamp, and only the rule that a read
// within a tick of a change is not kept makes the edit seen.
TEST_F(ProfileCacheTest, AnEditWithinTheClockTickOfTheLastChangeIsSeen) {
  constexpr int64_t kStepNs = 10 * 1000000;
  system_calls::UseTimeStepForTesting(kStepNs);
  int stale = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    WriteProfileBytes("[S]\nk=aaaa\n");
    const std::string first = ReadEntry("S", "k");
    const int fd = open(ProfilePath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(fd, "bbbb", 4, 6), 4);
    close(fd);
    if (first != "aaaa" || ReadEntry("S", "k") != "bbbb") ++stale;
  }
  system_calls::UseTimeStepForTesting(0);
  EXPECT_EQ(stale, 0) << "of 20 edits right after a read";
}

// The same on a real file system with whole-second times: ext4 made with
// 128-byte inodes, loop-mounted. Its inode numbers come back when files are
// replaced, so a save by another process within the second can leave every
// part of the stamp as it was. A process reads, writes, another process
// writes, and the first reads both values back, a hundred times over; then
// edits in place follow kept reads.
TEST_F(ProfileCacheTest, OnAFileSystemWithWholeSecondTimesEveryReadIsCurrent) {
  ZDREL_SKIP_UNLESS_ROOT("to loop-mount a file system");
  if (system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
  const std::string image = directory_ + "/coarse.img";
  const std::string mounted = directory_ + "/coarse";
  ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
  const std::string make = "truncate -s 16M " + image + " && mkfs.ext4 -q -F -I 128 " + image + " >/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0);
  if (system(("mount -o loop " + image + " " + mounted + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "loop devices cannot be mounted here";
  }
  setenv("ZDREL_PROFILE_DIR", mounted.c_str(), 1);
  int stale = 0;
  for (int turn = 0; turn < 100; ++turn) {
    const std::string mine = "mine" + std::to_string(turn % 10);
    const std::string theirs = "their" + std::to_string(turn % 10);
    ReadEntry("P", "k");
    ASSERT_TRUE(WriteEntry("P", "k", mine.c_str()));
    const pid_t child = fork();
    if (child == 0) _exit(WriteEntry("Q", "k", theirs.c_str()) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (ReadEntry("P", "k") != mine || ReadEntry("Q", "k") != theirs) ++stale;
  }
  EXPECT_EQ(stale, 0) << "reads of another version than the file's, of 100";
  int stale_after_edits = 0;
  for (int edit = 0; edit < 50; ++edit) {
    WriteFile(ProfilePath(), "[S]\nk=aaaa\n");
    ReadEntry("S", "k");
    const int fd = open(ProfilePath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(fd, "bbbb", 4, 6), 4);
    close(fd);
    if (ReadEntry("S", "k") != "bbbb") ++stale_after_edits;
  }
  EXPECT_EQ(stale_after_edits, 0) << "of 50 edits in place";
  setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
  EXPECT_EQ(system(("umount " + mounted).c_str()), 0);
}

// Every read sees the other process's last write, thousands of times, with
// values of one length so that the file's size never tells them apart.
TEST_F(ProfileCacheTest, TwoProcessesTakingTurnsSeeEachOthersLastWrite) {
  constexpr int kTurns = 1500;
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const auto take_turns = [](int me, int in, int out) {
    const char* mine = me == 0 ? "parent" : "child";
    const char* theirs = me == 0 ? "child" : "parent";
    int stale = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%06d", turn);
      if (me == 1 || turn > 0) {
        int seen = -1;
        if (read(in, &seen, sizeof seen) != sizeof seen) return -1;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%06d", seen);
        if (ReadEntry("S", theirs) != expected) ++stale;
      }
      if (!WriteEntry("S", mine, digits)) return -1;
      if (write(out, &turn, sizeof turn) != sizeof turn) return -1;
    }
    return stale;
  };
  const pid_t child = fork();
  if (child == 0) _exit(take_turns(1, to_child[0], to_parent[1]) == 0 ? 0 : 1);
  const int stale = take_turns(0, to_parent[0], to_child[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(stale, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw a stale read";
}

// An editor that writes in place, twice within a millisecond, right after
// a read that was kept.
TEST_F(ProfileCacheTest, InPlaceEditsRightAfterAKeptReadAreSeen) {
  WriteProfileBytes("[S]\nk=aaaa\n");
  AgeProfile();
  ASSERT_EQ(ReadEntry("S", "k"), "aaaa");
  ASSERT_EQ(ReadEntry("S", "k"), "aaaa");  // from the kept parse
  const int fd = open(ProfilePath().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "bbbb", 4, 6), 4);
  EXPECT_EQ(ReadEntry("S", "k"), "bbbb");
  ASSERT_EQ(pwrite(fd, "cccc", 4, 6), 4);
  EXPECT_EQ(ReadEntry("S", "k"), "cccc");
  close(fd);
}

// A file of the same size and times copied in (cp -p, a restore): in place,
// and by a rename.
TEST_F(ProfileCacheTest, AReplacementWithTheSameSizeAndTimesIsSeen) {
  WriteProfileBytes("[S]\nk=old1\n");
  AgeProfile();
  struct stat before {};
  ASSERT_EQ(stat(ProfilePath().c_str(), &before), 0);
  const timespec kept_times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(ReadEntry("S", "k"), "old1");

  WriteProfileBytes("[S]\nk=new1\n");  // in place: truncated and written again
  ASSERT_EQ(utimensat(AT_FDCWD, ProfilePath().c_str(), kept_times, 0), 0);
  EXPECT_EQ(ReadEntry("S", "k"), "new1");

  const std::string copy = ProfilePath() + ".copy";
  WriteFile(copy, "[S]\nk=new2\n");
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), kept_times, 0), 0);
  ASSERT_EQ(rename(copy.c_str(), ProfilePath().c_str()), 0);
  EXPECT_EQ(ReadEntry("S", "k"), "new2");
}

// A value a thread read is kept with the version it came from and given
// again only while the file is that version: any buffer gets it cut to its
// own length, an in-place rewrite of the same size and times gives the new
// value, and a product withdrawn by hand reads as not enrolled.
TEST_F(ProfileCacheTest, AKeptValueIsGivenAgainOnlyForItsVersion) {
  ASSERT_EQ(UP_RegisterProduct("P"), 1);
  ASSERT_EQ(UP_SetSpecificString("P", "City", "Madrid"), 1);
  const std::string madrid = Bytes();
  ASSERT_EQ(UP_SetSpecificString("P", "City", "Lisbon"), 1);
  const std::string lisbon = Bytes();
  ASSERT_EQ(madrid.size(), lisbon.size()) << "the rewrite below must keep the size";
  AgeProfile();
  struct stat before {};
  ASSERT_EQ(stat(ProfilePath().c_str(), &before), 0);
  const timespec kept_times[2] = {before.st_atim, before.st_mtim};
  char text[256];
  uint32_t timestamp = 0;
  ASSERT_EQ(UP_GetSpecificString("P", "City", text, sizeof text, &timestamp), 1);
  ASSERT_STREQ(text, "Lisbon");

  g_lstats = 0;
  g_opens = 0;
  system_calls::SetFaultHook(CountCalls);
  char cut[5] = {'x', 'x', 'x', 'x', 'x'};
  uint32_t cut_timestamp = 0;
  EXPECT_EQ(UP_GetSpecificString("P", "City", cut, 4, &cut_timestamp), 1);
  system_calls::SetFaultHook(nullptr);
  EXPECT_EQ(std::string(cut, 5), std::string("Lis\0x", 5));
  EXPECT_EQ(cut_timestamp, timestamp);
  EXPECT_EQ(g_lstats.load(), 1);
  EXPECT_EQ(g_opens.load(), 0);

  WriteProfileBytes(madrid);  // in place, then the times put back
  ASSERT_EQ(utimensat(AT_FDCWD, ProfilePath().c_str(), kept_times, 0), 0);
  EXPECT_EQ(UP_GetSpecificString("P", "City", text, sizeof text, &timestamp), 1);
  EXPECT_STREQ(text, "Madrid");

  std::string withdrawn = madrid;
  const size_t flag = withdrawn.find("P=1");
  ASSERT_NE(flag, std::string::npos);
  withdrawn[flag + 2] = '0';
  WriteProfileBytes(withdrawn);
  ASSERT_EQ(utimensat(AT_FDCWD, ProfilePath().c_str(), kept_times, 0), 0);
  EXPECT_EQ(UP_GetSpecificString("P", "City", text, sizeof text, &timestamp), 0);
}

// A product asking for a few values by turns has each answered from what
// its thread kept (one lstat, no open), and each again from the file once
// it has changed, whichever was asked first.
TEST_F(ProfileCacheTest, ValuesAskedByTurnsAreKeptEachForItsVersion) {
  ASSERT_EQ(UP_RegisterProduct("P"), 1);
  const char* const keys[] = {"City", "Town", "Port"};
  for (const char* key : keys) ASSERT_EQ(UP_SetSpecificString("P", key, "Madrid"), 1);
  const std::string madrid = Bytes();
  for (const char* key : keys) ASSERT_EQ(UP_SetSpecificString("P", key, "Lisbon"), 1);
  ASSERT_EQ(madrid.size(), Bytes().size()) << "the rewrite below must keep the size";
  AgeProfile();
  struct stat before {};
  ASSERT_EQ(stat(ProfilePath().c_str(), &before), 0);
  const timespec kept_times[2] = {before.st_atim, before.st_mtim};
  const auto text_of = [](const char* key) {
    char text[256] = {};
    return UP_GetSpecificString("P", key, text, sizeof text, nullptr) == 1 ? std::string(text) : "<none>";
  };
  for (const char* key : keys) ASSERT_EQ(text_of(key), "Lisbon");

  g_lstats = 0;
  g_opens = 0;
  system_calls::SetFaultHook(CountCalls);
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* key : keys) EXPECT_EQ(text_of(key), "Lisbon") << key;
  }
  system_calls::SetFaultHook(nullptr);
  EXPECT_EQ(g_lstats.load(), 6);
  EXPECT_EQ(g_opens.load(), 0);

  WriteProfileBytes(madrid);  // in place, then the times put back
  ASSERT_EQ(utimensat(AT_FDCWD, ProfilePath().c_str(), kept_times, 0), 0);
  for (const char* key : {"Town", "City", "Port", "Town"}) EXPECT_EQ(text_of(key), "Madrid") << key;
}

// A kept answer is given again only for exactly the names it was found
// for: names of which one begins the other, asked by turns on an unchanged
// profile, each get their own value, the short name's never passed off as
// the long one's or the other way round.
TEST_F(ProfileCacheTest, AKeptAnswerIsGivenOnlyForExactlyItsNames) {
  for (const char* product : {"Alpha", "Al"}) {
    ASSERT_EQ(UP_RegisterProduct(product), 1);
    for (const char* key : {"City", "Ci"}) {
      ASSERT_EQ(UP_SetSpecificString(product, key, (std::string(product) + "/" + key).c_str()), 1);
    }
  }
  ASSERT_EQ(UP_SetSpecificString("Alpha", "Ci", "newest Ci"), 1);
  AgeProfile();
  const char* const turns[][2] = {{"Alpha", "City"}, {"Al", "City"}, {"Alpha", "City"}, {"Alpha", "Ci"},
                                  {"Alpha", "City"}, {"Al", "Ci"},   {"Alpha", "Ci"},   {"Al", "City"}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& turn : turns) {
      char text[256] = {};
      ASSERT_EQ(UP_GetSpecificString(turn[0], turn[1], text, sizeof text, nullptr), 1);
      const std::string expected = std::string(turn[0]) + "/" + turn[1];
      EXPECT_EQ(text, std::string(turn[0]) == "Alpha" && std::string(turn[1]) == "Ci" ? "newest Ci" : expected)
          << turn[0] << ", " << turn[1];
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* key : {"City", "Ci", "City"}) {
      char text[256] = {};
      char product[256] = {};
      ASSERT_EQ(UP_GetNewestString(key, text, sizeof text, product, sizeof product), 1);
      // Written within one second, every entry has the same time: the
      // product listed first wins.
      EXPECT_STREQ(text, std::string(key) == "Ci" ? "newest Ci" : "Alpha/City") << key;
      EXPECT_STREQ(product, "Alpha") << key;
    }
  }
}

// A view whose first answer was one its thread kept (the version proved
// current by one lstat, nothing read or pinned) reads that version for the
// rest of its time, as a view that read the file first does, whatever
// happens to the file meanwhile.
TEST_F(ProfileCacheTest, AViewWhoseFirstAnswerWasKeptReadsThatVersionThroughout) {
  ASSERT_EQ(UP_RegisterProduct("P"), 1);
  ASSERT_EQ(UP_SetSpecificString("P", "City", "Lisbon"), 1);
  AgeProfile();
  char text[256];
  char product[256];
  ASSERT_EQ(UP_GetNewestString("City", text, sizeof text, product, sizeof product), 1);  // read, kept
  {
    const ProfileViewScope view;
    ASSERT_EQ(UP_GetNewestString("City", text, sizeof text, product, sizeof product), 1);  // the kept answer
    RemoveProfile();
    EXPECT_TRUE(ProductIsRegistered("P"));
    char entry[256] = {};
    EXPECT_GT(GetPrivateProfileStringA("P", "City", "", entry, sizeof entry, kProfileFileName), 0u)
        << "the view read another version than the one it answered from";
  }
  EXPECT_EQ(UP_GetNewestString("City", text, sizeof text, product, sizeof product), 0);
}

// On a user-space file system a stat may answer from a stale cache of the
// attributes: bindfs with attr_timeout=5 keeps showing the old file for
// seconds after another client replaced it beneath. Nothing read there is
// kept, so the next read sees the new file at once.
TEST_F(ProfileCacheTest, OnAUserSpaceFileSystemAReplacementBeneathIsSeenAtOnce) {
  ZDREL_SKIP_UNLESS_ROOT("to mount bindfs");
  if (system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
  const std::string beneath = directory_ + "/beneath";
  const std::string mounted = directory_ + "/mounted";
  ASSERT_EQ(mkdir(beneath.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
  WriteFile(beneath + "/zandurel.ini", "[S]\nk=old\n");
  // Old times, and a change time more than a tick behind: only the
  // recognition of the user-space file system keeps the read from being kept.
  const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (beneath + "/zandurel.ini").c_str(), hour_ago, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string mount_command = "bindfs -o attr_timeout=5,entry_timeout=5 " + beneath + " " + mounted;
  if (system(mount_command.c_str()) != 0) GTEST_SKIP() << "bindfs cannot mount here (no FUSE?)";
  setenv("ZDREL_PROFILE_DIR", mounted.c_str(), 1);
  const std::string through_mount = mounted + "/zandurel.ini";
  struct stat before {};
  ASSERT_EQ(stat(through_mount.c_str(), &before), 0);
  EXPECT_EQ(ReadEntry("S", "k"), "old");
  EXPECT_EQ(ReadEntry("S", "k"), "old");

  WriteFile(beneath + "/replacement", "[S]\nk=new\n");  // another client, beneath the mount
  ASSERT_EQ(rename((beneath + "/replacement").c_str(), (beneath + "/zandurel.ini").c_str()), 0);
  struct stat after {};
  ASSERT_EQ(stat(through_mount.c_str(), &after), 0);
  if (after.st_ino == before.st_ino) std::printf("stat through the mount still shows the old file\n");
  EXPECT_EQ(ReadEntry("S", "k"), "new");

  setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
  const std::string unmount = "umount " + mounted + " 2>/dev/null || fusermount -u " + mounted;
  EXPECT_EQ(system(unmount.c_str()), 0);
}

// A fork while other threads are inside the library: the child reads and
// writes, and does not hang on a lock a thread of the parent held.
TEST_F(ProfileCacheTest, AChildForkedWhileThreadsReadCanReadAndWrite) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "City", "Lisbon"), 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      char text[256];
      while (!stop) UP_GetNewestString("City", text, sizeof text, nullptr, 0);
    });
  }
  int failures = 0;
  for (int round = 0; round < 30; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(20);  // a deadlock ends as a failure, not a hung suite
      char text[256] = {};
      const bool ok = UP_GetSpecificString("Alpha", "City", text, sizeof text, nullptr) == 1 &&
                      UP_SetSpecificString("Alpha", "Town", "Porto") == 1 &&
                      UP_GetSpecificString("Alpha", "Town", text, sizeof text, nullptr) == 1;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zdrel::testing
