// The profile at the edges real desktops have: files that are no profile,
// other users sharing a directory, writers killed mid-save, many writers at
// once. Tests that need other user ids run only as root (they fork children
// that take ids no account needs to exist for) and say that they skipped
// otherwise.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "privateprofile/file_rights.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/profile_lock.h"
#include "privateprofile/system_calls.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOwner = 4242;    // the profile's owner in the tests with other users
constexpr uid_t kPeer = 4243;     // another user, in the owner's group where a test says so
constexpr uid_t kStranger = 4244;

std::vector<std::string> TemporariesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  return names;
}

// Runs body in a child process with the given ids; its result is the
// child's exit status (0 for true).
template <typename Body>
bool AsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups, Body body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(3);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HostileTest : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    chmod(directory_.c_str(), 0755);
  }
  std::string Profile() const { return ProfilePath(); }
};

// ---- files that are no profile ----

TEST_F(HostileTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
      {"a directory", [](const std::string& path) { fs::create_directory(path); }},
      {"a file over the limit",
       [](const std::string& path) {
         WriteFile(path, "[S]\nk=v\n");
         fs::resize_file(path, profile_file::kMaxProfileSize + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Profile());
    c.make(Profile());
    EXPECT_EQ(ReadEntry("S", "k", "dflt"), "dflt");
    EXPECT_EQ(GetPrivateProfileIntA("S", "k", 7, kProfileFileName), 7u);
    EXPECT_FALSE(WriteEntry("S", "k", "new"));
    EXPECT_EQ(UP_RegisterProduct("Alpha"), 0);
    EXPECT_TRUE(TemporariesIn(directory_).empty());
  }
  EXPECT_EQ(fs::file_size(Profile()), profile_file::kMaxProfileSize + 1) << "left as it was";
}

TEST_F(HostileTest, LongLinesAndZeroBytesReadAndKeepTheirBytes) {
  const std::string long_line = std::string(10 << 20, 'x');
  const std::string profile = "[S]\r\nbefore=1\r\n" + long_line + "\r\nk=" + std::string("a\0b", 3) + "\r\n";
  WriteFile(Profile(), profile);
  EXPECT_EQ(ReadEntry("S", "before"), "1");
  EXPECT_EQ(ReadEntry("S", "k"), "a");
  ASSERT_TRUE(WriteEntry("S", "new", "v"));
  EXPECT_EQ(ReadEntry("S", "new"), "v");
  EXPECT_EQ(ReadFile(Profile()).substr(0, profile.size()), profile);
}

// A full disk, for real: a small tmpfs filled to the last byte.
TEST_F(HostileTest, AFullDiskLosesNothing) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  const std::string mount_point = directory_ + "/small";
  fs::create_directory(mount_point);
  if (mount("zdrel-test", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  setenv("ZDREL_PROFILE_DIR", mount_point.c_str(), 1);
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  const std::string before = ReadFile(mount_point + "/zandurel.ini");
  WriteFile(mount_point + "/filler", std::string(64 << 10, 'f'));  // as much as fits
  EXPECT_FALSE(WriteEntry("S", "k", std::string(200, 'n').c_str()));
  EXPECT_EQ(ReadFile(mount_point + "/zandurel.ini"), before);
  EXPECT_TRUE(TemporariesIn(mount_point).empty());
  fs::remove(mount_point + "/filler");
  EXPECT_TRUE(WriteEntry("S", "k", "new"));
  setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
  umount(mount_point.c_str());
}

// ---- other users ----

TEST_F(HostileTest, ARewriteKeepsTheOwnerGroupAndMode) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(directory_.c_str(), 0770), 0);
  ASSERT_EQ(chown(Profile().c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(Profile().c_str(), 0660), 0);
  fs::remove(Profile() + ".lock");

  ASSERT_TRUE(WriteEntry("S", "k", "by root"));  // as after sudo -E
  struct stat info {};
  ASSERT_EQ(stat(Profile().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, kOwner);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  ASSERT_EQ(stat((Profile() + ".lock").c_str(), &info), 0) << "the lock file gets the same";
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, kOwner);
  EXPECT_EQ(info.st_mode & 07777, 0660u);

  // A group peer may write; it cannot give a new file away, so it writes
  // the profile in place: the file stays the owner's, with its group.
  EXPECT_TRUE(AsUser(kPeer, kPeer, {kOwner}, [] { return WriteEntry("S", "k", "by peer"); }));
  ASSERT_EQ(stat(Profile().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, kOwner);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_TRUE(AsUser(kOwner, kOwner, {kOwner}, [] {
    return ReadEntry("S", "k") == "by peer" && WriteEntry("S", "k", "by owner");
  }));
}

// Giving a new file the profile's owner, group and mode: a caller refused
// the owner (EPERM) still gives the group where it may, and one refused
// both keeps its own, but any other error fails; the mode is set again
// after a change of owner, which clears set-ID bits. Each answer of the
// seam's fchown in turn, on a root-owned file given another user's rights.
std::vector<int> g_fchown_answers;
int AnswerFchown(system_calls::Call call) {
  if (call != system_calls::Call::kFchown || g_fchown_answers.empty()) return 0;
  const int error = g_fchown_answers.front();
  g_fchown_answers.erase(g_fchown_answers.begin());
  return error;
}

TEST_F(HostileTest, AFileGetsTheProfilesRightsWhereTheCallerMayGiveThem) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  struct Case {
    const char* what;
    gid_t file_group;
    mode_t file_mode;
    std::vector<int> fchown_answers;  // errno of each fchown in turn, 0 to let it through
    bool given;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {"owner and group given", 0, 0640, {}, true, kOwner, kOwner, 06750},
      {"owner and group given, the set-ID bits they clear set again", 0, 06750, {}, true, kOwner, kOwner, 06750},
      {"the owner refused, the group given", 0, 0640, {EPERM}, true, 0, kOwner, 06750},
      {"both refused", 0, 0640, {EPERM, EPERM}, true, 0, 0, 06750},
      {"the owner refused, the group already the profile's", kOwner, 0640, {EPERM}, true, 0, kOwner, 06750},
      {"the owner failing", 0, 0640, {EIO}, false, 0, 0, 0640},
      {"the group failing after the owner's refusal", 0, 0640, {EPERM, EIO}, false, 0, 0, 0640},
  };
  const std::string path = directory_ + "/new";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    WriteFile(path, "");
    ASSERT_EQ(chown(path.c_str(), 0, c.file_group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat current {};
    ASSERT_EQ(fstat(fd, &current), 0);
    file_rights::Ownership profile;
    profile.exists = true;
    profile.owner = kOwner;
    profile.group = kOwner;
    profile.mode = 06750;
    g_fchown_answers = c.fchown_answers;
    system_calls::SetFaultHook(AnswerFchown);
    const bool given = file_rights::GiveRights(fd, current, profile, profile.mode);
    system_calls::SetFaultHook(nullptr);
    close(fd);
    EXPECT_EQ(given, c.given);
    EXPECT_TRUE(g_fchown_answers.empty()) << "fewer fchown calls than answers";
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
  }
}

TEST_F(HostileTest, AProfileMadeReadOnlyIsNotRewritten) {
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  ASSERT_EQ(chmod(Profile().c_str(), 0444), 0);
  const std::string before = ReadFile(Profile());
  const auto write_refused = [] { return !WriteEntry("S", "k", "new") && UP_RegisterProduct("Alpha") == 0; };
  if (geteuid() == 0) {
    // Root may write any file, as an administrator may on Windows; its
    // owner may not, once it is read-only.
    ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chown(Profile().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chown((Profile() + ".lock").c_str(), kOwner, kOwner), 0);
    EXPECT_TRUE(AsUser(kOwner, kOwner, {}, write_refused));
  } else {
    EXPECT_TRUE(write_refused());
  }
  EXPECT_EQ(ReadFile(Profile()), before);
  EXPECT_TRUE(TemporariesIn(directory_).empty());
}

// In a sticky directory everyone may write (/tmp), a link is followed only
// when it is the caller's or the directory owner's, whatever the machine's
// protected_symlinks setting says.
TEST_F(HostileTest, PlantedLinksInASharedDirectoryAreNotFollowed) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  const std::string shared = directory_ + "/shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = directory_ + "/victim";
  WriteFile(victim, "[S]\nk=victim\n");
  const std::string link = shared + "/zandurel.ini";
  fs::create_symlink(victim, link);
  ASSERT_EQ(lchown(link.c_str(), kStranger, kStranger), 0);
  setenv("ZDREL_PROFILE_DIR", shared.c_str(), 1);
  EXPECT_FALSE(WriteEntry("S", "k", "root wrote this"));
  EXPECT_EQ(ReadEntry("S", "k", "dflt"), "dflt") << "not even read through it";
  EXPECT_EQ(ReadFile(victim), "[S]\nk=victim\n");
  // The caller's own link is followed.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  EXPECT_TRUE(WriteEntry("S", "k", "own link"));
  EXPECT_EQ(ReadEntry("S", "k"), "own link");
  EXPECT_TRUE(fs::is_symlink(link));
  // So is a link of the directory's owner, when that owner is not root; a
  // stranger's link is still not.
  ASSERT_EQ(chown(shared.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(lchown(link.c_str(), kOwner, kOwner), 0);
  EXPECT_TRUE(WriteEntry("S", "k", "the owner's link"));
  EXPECT_EQ(ReadEntry("S", "k"), "the owner's link");
  ASSERT_EQ(lchown(link.c_str(), kStranger, kStranger), 0);
  EXPECT_FALSE(WriteEntry("S", "k", "a stranger's link"));
  EXPECT_EQ(ReadFile(victim).find("stranger"), std::string::npos);
  setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
}

// Attributes that only root may set (trusted.*) stay with a profile root
// rewrites; the owner, who may not copy them, still saves, and leaves them
// behind rather than fail.
TEST_F(HostileTest, AWriterThatMayNotCopyAnAttributeStillSaves) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chown(Profile().c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chown((Profile() + ".lock").c_str(), kOwner, kOwner), 0);
  if (setxattr(Profile().c_str(), "trusted.zdrel.test", "root's", 6, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no trusted attributes";
  }
  ASSERT_TRUE(WriteEntry("S", "k", "by root"));
  char value[16] = {};
  EXPECT_EQ(getxattr(Profile().c_str(), "trusted.zdrel.test", value, sizeof value), 6) << "root copies it";
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "by owner"); }));
  EXPECT_EQ(ReadEntry("S", "k"), "by owner");
  EXPECT_LT(getxattr(Profile().c_str(), "trusted.zdrel.test", value, sizeof value), 0) << "left behind";
}

// No other user can take the lock and hold every writer off.
TEST_F(HostileTest, AnotherUserCannotTakeTheLock) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  const std::string lock_path = Profile() + ".lock";
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "mine"); }));
  struct stat info {};
  ASSERT_EQ(stat(lock_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(AsUser(kStranger, kStranger, {}, [&] {
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  }));
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "still mine"); }));
}

// A user who may read the profile but not write it can neither make its lock
// file (a read makes none) nor open the one its writers make, so they hold
// no lock against the owner, and their reads still work: in the owner's own
// directory and in a sticky one everybody may make files in.
TEST_F(HostileTest, AReaderWhoMayNotWriteCannotHoldTheWritersOff) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  const std::string lock_path = Profile() + ".lock";
  for (const mode_t directory_mode : {mode_t{0755}, mode_t{01777}}) {
    SCOPED_TRACE(std::to_string(directory_mode));
    fs::remove(lock_path);
    ASSERT_EQ(chown(directory_.c_str(), directory_mode == 0755 ? kOwner : 0, 0), 0);
    ASSERT_EQ(chmod(directory_.c_str(), directory_mode), 0);
    // Copied in (or made by an editor) before any lock file.
    WriteFile(Profile(), "[S]\r\nk=v\r\n");
    ASSERT_EQ(chown(Profile().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(Profile().c_str(), 0644), 0);
    EXPECT_TRUE(AsUser(kStranger, kStranger, {}, [] { return ReadEntry("S", "k") == "v"; }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path))) << "a read made the lock file";
    EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "mine"); }));
    EXPECT_EQ(ModeOf(lock_path), 0600u);
    EXPECT_FALSE(AsUser(kStranger, kStranger, {}, [&] { return open(lock_path.c_str(), O_RDONLY | O_CLOEXEC) >= 0; }));
    EXPECT_TRUE(AsUser(kStranger, kStranger, {}, [] { return ReadEntry("S", "k") == "mine"; }));
    EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "still mine"); }));
  }
}

// A lock file that a writer may not open for writing (left by an earlier
// version with the rights of a profile since made writable, or kept from
// when the profile's group could not write) does not stop that writer: it
// is replaced, and the new one has the rights the profile gives.
TEST_F(HostileTest, ALockFileAWriterMayNotOpenIsReplaced) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  struct Case {
    const char* what;
    mode_t profile_mode;
    mode_t old_lock_mode;
    uid_t writer;
    mode_t new_lock_mode;
  };
  const Case cases[] = {
      {"the owner's, read-only", 0644, 0444, kOwner, 0600},
      {"the owner's, of a profile the group may now write", 0664, 0644, kPeer, 0660},
      // A writer's lock file that admits writers alone: its flock is had
      // before it is replaced, so that no writer holding it is cut short.
      {"the owner's, for the owner alone to read", 0644, 0400, kOwner, 0600},
  };
  const std::string lock_path = Profile() + ".lock";
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(directory_.c_str(), 0775), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Profile(), "[S]\r\nk=old\r\n");
    WriteFile(lock_path, "");
    for (const std::string& path : {Profile(), lock_path}) ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(Profile().c_str(), c.profile_mode), 0);
    ASSERT_EQ(chmod(lock_path.c_str(), c.old_lock_mode), 0);
    EXPECT_TRUE(AsUser(c.writer, c.writer, {kOwner}, [] { return WriteEntry("S", "k", "new"); }));
    EXPECT_EQ(ReadEntry("S", "k"), "new");
    EXPECT_EQ(ModeOf(lock_path), c.new_lock_mode);
  }
}

// Writers the profile lets in, by its group or by an ACL entry of their own,
// write beside its owner for 5 s: neither side is ever refused, no
// acknowledged write is lost, and the profile stays the owner's, so that
// both may go on reading and writing it.
TEST_F(HostileTest, WritersTheProfileLetsInWriteBesideItsOwner) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  using namespace acl;
  const std::string kPeerAcl = AclBytes({{kUserObject, 6, kNoId}, {kUser, 6, kPeer}, {kGroupObject, 0, kNoId},
                                         {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  const struct {
    const char* what;
    mode_t mode;
    std::vector<gid_t> peer_groups;
    std::string acl;  // empty: none
    bool old_lock_file;  // the owner's lock file from before the peer was let in
  } cases[] = {
      {"a writer of the profile's group", 0660, {kOwner}, "", false},
      {"a writer named by the profile's ACL", 0600, {}, kPeerAcl, false},
      {"a writer named by the profile's ACL, the lock file older", 0600, {}, kPeerAcl, true},
  };
  // Both may make files in the directory, so that either could replace the
  // profile or its lock file if it chose to.
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(directory_.c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Profile() + ".lock");
    WriteFile(Profile(), "[Owner]\r\n[Peer]\r\n");
    ASSERT_EQ(chown(Profile().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(Profile().c_str(), c.mode), 0);
    if (c.old_lock_file) ASSERT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("Owner", "first", "v"); }));
    if (!c.acl.empty()) {
      ASSERT_EQ(setxattr(Profile().c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0), 0)
          << strerror(errno);
    }
    // Each writer counts in a file of its own: the keys it was told were
    // written, then the writes refused.
    // Both children are forked from this thread, one after the other, and
    // then waited for: a fork from a second thread of the test could copy a
    // lock another thread holds into the child.
    const auto start_writer = [this](uid_t uid, std::vector<gid_t> groups, const char* section) {
      const std::string counts = directory_ + "/../" + section + ".counts";
      const pid_t child = fork();
      if (child != 0) return child;
      if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
          setresuid(uid, uid, uid) != 0) {
        _exit(3);
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      long written = 0, refused = 0;
      while (std::chrono::steady_clock::now() < end) {
        const std::string key = "k" + std::to_string(written);
        if (WriteEntry(section, key.c_str(), "v")) ++written; else ++refused;
      }
      std::ofstream(counts) << written << ' ' << refused;
      _exit(0);
    };
    const auto ended_well = [](pid_t child) {
      int status = 0;
      return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const pid_t owner = start_writer(kOwner, {}, "Owner");
    const pid_t peer = start_writer(kPeer, c.peer_groups, "Peer");
    ASSERT_TRUE(ended_well(owner));
    ASSERT_TRUE(ended_well(peer));
    for (const char* section : {"Owner", "Peer"}) {
      long written = -1, refused = -1;
      std::ifstream(directory_ + "/../" + section + ".counts") >> written >> refused;
      fs::remove(directory_ + "/../" + section + ".counts");
      EXPECT_GT(written, 0) << section;
      EXPECT_EQ(refused, 0) << section;
      long lost = 0;
      for (long index = 0; index < written; ++index) {
        lost += ReadEntry(section, ("k" + std::to_string(index)).c_str()) != "v";
      }
      EXPECT_EQ(lost, 0) << section << ": " << written << " acknowledged";
    }
    struct stat info {};
    ASSERT_EQ(stat(Profile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("Owner", "after", "v"); }));
    EXPECT_TRUE(AsUser(kPeer, kPeer, c.peer_groups, [] { return WriteEntry("Peer", "after", "v"); }));
  }
}

// A lock on the lock file, held by a child process with other ids until the
// object goes (a classic record lock of the test's own process would be
// dropped by its first close of the file).
class LockHeldAs {
 public:
  LockHeldAs(uid_t uid, std::vector<gid_t> groups, const std::string& lock_path, int open_flags, int (*take)(int fd)) {
    int ready[2];
    if (pipe(ready) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      const bool as_user = setgroups(groups.size(), groups.data()) == 0 && setresgid(uid, uid, uid) == 0 &&
                           setresuid(uid, uid, uid) == 0;
      const int fd = as_user ? open(lock_path.c_str(), open_flags | O_CLOEXEC) : -1;
      const char taken = fd >= 0 && take(fd) == 0 ? 'y' : 'n';
      if (write(ready[1], &taken, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char taken = 'n';
    taken_ = child_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 'y';
    close(ready[0]);
  }
  ~LockHeldAs() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  LockHeldAs(const LockHeldAs&) = delete;
  LockHeldAs& operator=(const LockHeldAs&) = delete;
  bool taken() const { return taken_; }

 private:
  pid_t child_ = -1;
  bool taken_ = false;
};

int TakeRecordLock(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &range);
}

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A lock file that lets someone who may not write the profile open it (the
// 0644 one a Windows module made, or one a user made wider by hand) lets
// them hold every writer off, and the save that would bring its mode in
// line is the one they keep waiting. So such a file is no lock of the
// writers': whatever a stranger holds on it, the owner reads without it
// and the owner's next save replaces it with one for the writers alone,
// without waiting, and keeps every other byte of the profile.
TEST_F(HostileTest, ALockFileOpenToThoseWhoMayNotWriteIsReplacedWithoutWaiting) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  struct Case {
    const char* what;
    mode_t lock_mode;
    int open_flags;
    int (*take)(int fd);
  };
  const Case cases[] = {
      {"a shared record lock", 0644, O_RDONLY, [](int fd) { return TakeRecordLock(fd, F_RDLCK); }},
      {"a flock", 0644, O_RDONLY, [](int fd) { return flock(fd, LOCK_EX); }},
      {"a write lock on a lock file everyone may write", 0666, O_RDWR,
       [](int fd) { return TakeRecordLock(fd, F_WRLCK); }},
  };
  const std::string lock_path = Profile() + ".lock";
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  for (const mode_t profile_mode : {mode_t{0600}, mode_t{0644}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE((profile_mode == 0600 ? "0600, " : "0644, ") + std::string(c.what));
      WriteFile(Profile(), "[A]\r\nkept=1\r\n[S]\r\nk=old\r\n");
      WriteFile(lock_path, "");
      for (const std::string& path : {Profile(), lock_path}) ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
      ASSERT_EQ(chmod(Profile().c_str(), profile_mode), 0);
      ASSERT_EQ(chmod(lock_path.c_str(), c.lock_mode), 0);
      const LockHeldAs held(kStranger, {}, lock_path, c.open_flags, c.take);
      ASSERT_TRUE(held.taken());
      EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return ReadEntry("S", "k") == "old"; }));
      EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "new"); }));
      EXPECT_EQ(ModeOf(lock_path), 0600u);
      EXPECT_EQ(ReadFile(Profile()), "[A]\r\nkept=1\r\n[S]\r\nk=new\r\n");
    }
  }
}

// A group whose right to write the profile was taken away loses its lock
// too: a member holding the lock file the group way gave them keeps neither
// the owner's reads nor their writes waiting once the profile is no longer
// the group's to write, and the owner's save gives the lock file to the
// owner alone. While the group may write, its lock file is kept.
TEST_F(HostileTest, AGroupThatMayNoLongerWriteNoLongerHoldsTheLock) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  const std::string lock_path = Profile() + ".lock";
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(directory_.c_str(), 0775), 0);
  WriteFile(Profile(), "[S]\r\nk=old\r\n");
  ASSERT_EQ(chown(Profile().c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(chmod(Profile().c_str(), 0664), 0);
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "the owner's"); }));
  ASSERT_EQ(ModeOf(lock_path), 0660u);
  const ino_t group_way = InodeOf(lock_path);
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "the owner's again"); }));
  EXPECT_EQ(InodeOf(lock_path), group_way) << "a lock file at the profile's rights was replaced";

  const LockHeldAs held(kPeer, {kOwner}, lock_path, O_RDWR,
                        [](int fd) { return TakeRecordLock(fd, F_WRLCK); });
  ASSERT_TRUE(held.taken());
  ASSERT_EQ(chmod(Profile().c_str(), 0644), 0);
  // Edited by hand, so that the owner's read must read the file afresh.
  WriteFile(Profile(), ReadFile(Profile()) + "[T]\r\nk=edited\r\n");
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return ReadEntry("T", "k") == "edited"; }));
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "the owner's alone"); }));
  EXPECT_EQ(ModeOf(lock_path), 0600u);
  EXPECT_EQ(ReadFile(Profile()), "[S]\r\nk=the owner's alone\r\n[T]\r\nk=edited\r\n");
  EXPECT_FALSE(AsUser(kPeer, kPeer, {kOwner}, [&] { return open(lock_path.c_str(), O_RDONLY | O_CLOEXEC) >= 0; }));
}

// A writer who cannot give its lock file the profile's group (an owner who
// is not in it) gives the group it could give no rights, since its members
// may not write the profile. Otherwise the next writer would find a lock
// file open to a group that may not write, and replace it without waiting
// for its holder, at every save that keeps the profile's group: here, saves
// of a value the profile already holds. Once the owner joins the group,
// the next save gives the lock file the group and the group its rights.
TEST_F(HostileTest, ALockFileWhoseGroupCannotBeGivenGivesThatGroupNothing) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  const std::string lock_path = Profile() + ".lock";
  ASSERT_EQ(chown(directory_.c_str(), kOwner, kOwner), 0);
  WriteFile(Profile(), "[S]\r\nk=same\r\n");
  ASSERT_EQ(chown(Profile().c_str(), kOwner, kStranger), 0);
  ASSERT_EQ(chmod(Profile().c_str(), 0664), 0);
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "same"); }));
  EXPECT_EQ(ModeOf(lock_path), 0600u);
  const ino_t made = InodeOf(lock_path);
  EXPECT_TRUE(AsUser(kOwner, kOwner, {}, [] { return WriteEntry("S", "k", "same"); }));
  EXPECT_EQ(InodeOf(lock_path), made) << "replaced at every save";
  EXPECT_TRUE(AsUser(kOwner, kOwner, {kStranger}, [] { return WriteEntry("S", "k", "same"); }));
  struct stat lock_info {};
  ASSERT_EQ(stat(lock_path.c_str(), &lock_info), 0);
  EXPECT_EQ(lock_info.st_gid, kStranger);
  EXPECT_EQ(lock_info.st_mode & 07777, 0660u);
  EXPECT_EQ(lock_info.st_ino, made) << "a lock file whose rights could be mended was replaced";
}

// Runs the set-ID probe as the stranger, in a child that first runs prepare
// as root (its environment, its mounts): the probe's exit status, or
// kProbeNotPrepared when prepare failed, -1 when the child did not exit.
constexpr int kProbeNotPrepared = 6;
template <typename Prepare>
int RunProbeAsStranger(const std::string& probe, Prepare prepare) {
  const pid_t child = fork();
  if (child == 0) {
    if (!prepare()) _exit(kProbeNotPrepared);
    if (setgroups(0, nullptr) != 0 || setresgid(kStranger, kStranger, kStranger) != 0 ||
        setresuid(kStranger, kStranger, kStranger) != 0) {
      _exit(3);
    }
    execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A set-user-ID program must not take its profile's place from the
// environment of whoever runs it. The probe is such a program, made
// set-user-ID root here and run by another user whose variables point at a
// directory holding a link to the file they would like root to edit.
TEST_F(HostileTest, ASetUserIdProgramIgnoresTheCallersEnvironment) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  const std::string probe = directory_ + "/probe";
  fs::copy_file(ZDREL_SETUID_PROBE, probe);
  ASSERT_EQ(chown(probe.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(probe.c_str(), 04755), 0);
  const std::string attacker = directory_ + "/attacker";
  fs::create_directory(attacker);
  ASSERT_EQ(chown(attacker.c_str(), kStranger, kStranger), 0);
  const std::string victim = directory_ + "/victim";
  WriteFile(victim, "[Products]\nroot=1\n");
  fs::create_symlink(victim, attacker + "/zandurel.ini");
  fs::create_symlink(victim, attacker + "/.config");

  const int status = RunProbeAsStranger(probe, [&] {
    setenv("ZDREL_PROFILE_DIR", attacker.c_str(), 1);
    setenv("XDG_CONFIG_HOME", attacker.c_str(), 1);
    setenv("HOME", attacker.c_str(), 1);
    return true;
  });
  ASSERT_GE(status, 0);
  if (status == 5) GTEST_SKIP() << "this file system ignores set-user-ID bits";
  // The variables are ignored, and this id has no home in the password
  // database, so the probe has nowhere to write.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFile(victim), "[Products]\nroot=1\n");
}

// A set-user-ID or set-group-ID program writes the profile in the home of
// whoever runs it with that user's rights alone: a link the user planted
// there to a file only the program's owner may write leads nowhere, and a
// profile it makes there is the user's. The user's home comes from the
// password database, which the test gives the user in a mount namespace of
// the child's own.
TEST_F(HostileTest, ASetIdProgramUsesTheRealUsersRightsInTheirHome) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  constexpr gid_t kProgramGroup = 4245;
  struct Case {
    const char* program;
    mode_t program_mode;
    gid_t program_group;
    bool linked;      // the profile a link to a file of the program's owner or group
    int exit_status;  // the probe's: 1 refused, 2 written
  };
  const Case cases[] = {
      {"set-user-ID root, through a link", 04755, 0, true, 1},
      {"set-group-ID, through a link", 02755, kProgramGroup, true, 1},
      {"set-user-ID root, the user's own profile", 04755, 0, false, 2},
  };
  const std::string system_directory = directory_ + "/system";  // only root may write here
  fs::create_directory(system_directory);
  const std::string victim = system_directory + "/victim";
  const std::string probe = directory_ + "/probe";
  fs::copy_file(ZDREL_SETUID_PROBE, probe);
  const std::string passwd = directory_ + "/passwd";
  const std::string home = directory_ + "/home";
  WriteFile(passwd, "stranger:x:" + std::to_string(kStranger) + ":" + std::to_string(kStranger) + "::" + home +
                        ":/bin/sh\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove_all(home);
    fs::create_directories(home + "/.config");
    for (const std::string& path : {home, home + "/.config"}) ASSERT_EQ(chown(path.c_str(), kStranger, kStranger), 0);
    WriteFile(victim, "[Products]\r\nroot=1\r\n");
    ASSERT_EQ(chown(victim.c_str(), 0, kProgramGroup), 0);
    ASSERT_EQ(chmod(victim.c_str(), 0664), 0);
    if (c.linked) fs::create_symlink(victim, home + "/.config/zandurel.ini");
    if (c.linked) ASSERT_EQ(lchown((home + "/.config/zandurel.ini").c_str(), kStranger, kStranger), 0);
    ASSERT_EQ(chown(probe.c_str(), 0, c.program_group), 0);
    ASSERT_EQ(chmod(probe.c_str(), c.program_mode), 0);

    const int status = RunProbeAsStranger(probe, [&] {
      return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
    });
    ASSERT_GE(status, 0);
    if (status == kProbeNotPrepared) GTEST_SKIP() << "no mount namespace here";
    if (status == 5) GTEST_SKIP() << "this file system ignores set-ID bits";
    EXPECT_EQ(status, c.exit_status);
    EXPECT_EQ(ReadFile(victim), "[Products]\r\nroot=1\r\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim + ".lock")));
    if (!c.linked) {
      struct stat info {};
      ASSERT_EQ(stat((home + "/.config/zandurel.ini").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, kStranger) << "the user's profile must stay theirs";
    }
  }
}

// A set-user-ID program's thread reaches files with the real user's ids
// only for the life of the rights object: after it, the thread's
// file-system ids are the effective ones again, root's 0 among them, or
// every later file the host opens would be opened as its caller. Linux
// keeps the ids a thread, so one thread is made set-user-ID by a raw
// setresuid (glibc's wrapper would change every thread).
TEST_F(HostileTest, TheRealUsersFileRightsEndWithTheirScope) {
  ZDREL_SKIP_UNLESS_ROOT("(other users' ids)");
  struct Ids {
    long user;
    long group;
  };
  // setfsuid and setfsgid given an invalid id change nothing and answer the
  // thread's current one.
  const auto file_system_ids = [] { return Ids{setfsuid(static_cast<uid_t>(-1)), setfsgid(static_cast<gid_t>(-1))}; };
  struct Case {
    const char* what;
    uid_t real_user;
    gid_t real_group;
    bool wanted;
    Ids inside;
  };
  const Case cases[] = {
      {"set-user-ID and set-group-ID", kStranger, kStranger, true, {kStranger, kStranger}},
      {"set-user-ID alone", kStranger, 0, true, {kStranger, 0}},
      {"set-group-ID alone", 0, kStranger, true, {0, kStranger}},
      {"not wanted", kStranger, kStranger, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ids inside{-1, -1};
    Ids after{-1, -1};
    std::thread([&] {
      if (syscall(SYS_setresgid, c.real_group, 0, 0) != 0 || syscall(SYS_setresuid, c.real_user, 0, 0) != 0) return;
      {
        const system_calls::RealUserFileRights rights(c.wanted);
        inside = file_system_ids();
      }
      after = file_system_ids();
      syscall(SYS_setresuid, 0, 0, 0);
      syscall(SYS_setresgid, 0, 0, 0);
    }).join();
    EXPECT_EQ(inside.user, c.inside.user);
    EXPECT_EQ(inside.group, c.inside.group);
    EXPECT_EQ(after.user, 0);
    EXPECT_EQ(after.group, 0);
  }
  EXPECT_EQ(getuid(), 0u);
  EXPECT_EQ(getgid(), 0u);
}

// The home a set-user-ID program places the profile in comes from the
// password database, and only an absolute one is taken: a relative home
// would put the profile wherever the caller's working directory is. The
// database is the test's own, bound over /etc/passwd in a child's mount
// namespace.
TEST_F(HostileTest, OnlyAnAbsoluteHomeInThePasswordDatabaseIsTaken) {
  ZDREL_SKIP_UNLESS_ROOT("(a mount namespace)");
  struct Case {
    const char* what;
    std::string passwd;
    const char* home;  // null: none taken
  };
  const Case cases[] = {
      {"an absolute home", "root:x:0:0:root:/home/r:/bin/sh\n", "/home/r"},
      {"a relative home", "root:x:0:0:root:home/r:/bin/sh\n", nullptr},
      {"an empty home", "root:x:0:0:root::/bin/sh\n", nullptr},
  };
  const std::string passwd = directory_ + "/passwd";
  const std::string answer = directory_ + "/home";
  constexpr int kNoNamespace = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(passwd, c.passwd);
    fs::remove(answer);
    const pid_t child = fork();
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
        _exit(kNoNamespace);
      }
      std::string home = "left";
      const bool found = system_calls::RealUserHome(&home);
      WriteFile(answer, found ? home : "(none) " + home);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(ReadFile(answer), c.home != nullptr ? c.home : "(none) left");
  }
}

// ---- writers killed mid-save, and many writers at once ----

// A child process that writes key i = i in its section, from a first i on,
// until killed, and tells the parent of each write that was acknowledged.
struct AcknowledgingWriter {
  pid_t pid = -1;
  int acknowledgements = -1;  // the read end of its pipe
};

AcknowledgingWriter StartWriter(const char* section, int first, int pause_microseconds = 0) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    for (int i = first;; ++i) {
      if (pause_microseconds > 0) usleep(pause_microseconds);
      const std::string key = "k" + std::to_string(i);
      if (WriteEntry(section, key.c_str(), std::to_string(i).c_str())) {
        if (write(ends[1], &i, sizeof i) != sizeof i) _exit(1);
      }
    }
  }
  close(ends[1]);
  return {child, ends[0]};
}

// Kills the writer and gives the keys it acknowledged, in order. Its pipe
// holds them all once it is dead; read without blocking, it cannot hang the
// test should some other process still hold the write end.
std::vector<int> StopWriter(const AcknowledgingWriter& writer) {
  kill(writer.pid, SIGKILL);
  waitpid(writer.pid, nullptr, 0);
  fcntl(writer.acknowledgements, F_SETFL, O_NONBLOCK);
  std::vector<int> keys;
  for (int key = 0; read(writer.acknowledgements, &key, sizeof key) == sizeof key;) keys.push_back(key);
  close(writer.acknowledgements);
  return keys;
}

// The entries of a profile our layer alone wrote, by section and key. Its
// lines are plain enough to check here in one pass: every one a "[section]"
// or a "key=value", ended by CRLF; any other fails the test.
using ProfileEntries = std::map<std::string, std::map<std::string, std::string>>;
void ReadOwnEntries(const std::string& bytes, ProfileEntries* out_entries) {
  std::string section;
  std::istringstream lines(bytes);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
    line.pop_back();
    const size_t equals = line.find('=');
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else {
      ASSERT_NE(equals, std::string::npos) << line;
      (*out_entries)[section].emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
}

TEST_F(HostileTest, KilledWritersLoseNoAcknowledgedWrite) {
  constexpr int kKills = 220;
  const AcknowledgingWriter other = StartWriter("Other", 0, 2000);  // lives through every kill
  ASSERT_GT(other.pid, 0);
  std::mt19937 random(20261223);
  std::vector<int> acknowledged;
  int next_key = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int kills = 0;
  int kills_mid_save = 0;
  for (; kills < kKills && std::chrono::steady_clock::now() < deadline; ++kills) {
    const AcknowledgingWriter writer = StartWriter("Killed", next_key);
    ASSERT_GT(writer.pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    const std::vector<int> keys = StopWriter(writer);
    acknowledged.insert(acknowledged.end(), keys.begin(), keys.end());
    if (!keys.empty()) next_key = keys.back() + 1;
    ++next_key;  // the key the writer was on when it died may or may not be there
    if (!TemporariesIn(directory_).empty()) ++kills_mid_save;  // (or the other writer's, live)
    ASSERT_TRUE(WriteEntry("Parent", "after", std::to_string(kills).c_str())) << "held up after kill " << kills;
  }
  const std::vector<int> other_acknowledged = StopWriter(other);

  EXPECT_GE(kills, 200);
  ASSERT_TRUE(WriteEntry("Parent", "after", "done"));
  // The profile is whole: every line one of the layer's own, and every
  // acknowledged write among them.
  ProfileEntries entries;
  ASSERT_NO_FATAL_FAILURE(ReadOwnEntries(ReadFile(Profile()), &entries));
  for (int key : acknowledged) EXPECT_EQ(entries["Killed"]["k" + std::to_string(key)], std::to_string(key));
  for (int key : other_acknowledged) EXPECT_EQ(entries["Other"]["k" + std::to_string(key)], std::to_string(key));
  EXPECT_TRUE(TemporariesIn(directory_).empty());
  RecordProperty("kills", kills);
  RecordProperty("acknowledged_writes", static_cast<int>(acknowledged.size() + other_acknowledged.size()));
  std::printf("%d kills (%d with a temporary file beside the profile), %zu + %zu acknowledged "
              "writes, all present\n", kills, kills_mid_save, acknowledged.size(), other_acknowledged.size());
}

// The lock file deleted, or another put in its place, or made open to
// others, every millisecond while four writers save: a waiter that got the
// lock of a file no longer at the name takes it again on the one there, so
// no acknowledged write is lost and every line of the profile is whole.
TEST_F(HostileTest, DeletingOrReplacingTheLockFileLosesNoWrite) {
  struct Churn {
    const char* how;
    void (*act)(const std::string& lock_path, const std::string& spare_path);
  };
  const Churn churns[] = {
      {"deleted", [](const std::string& lock_path, const std::string&) { unlink(lock_path.c_str()); }},
      {"replaced",
       [](const std::string& lock_path, const std::string& spare_path) {
         close(open(spare_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
         rename(spare_path.c_str(), lock_path.c_str());
       }},
      // Then every writer that finds it replaces it without waiting for its holder.
      {"opened to others", [](const std::string& lock_path, const std::string&) { chmod(lock_path.c_str(), 0644); }},
  };
  constexpr int kWriters = 4;
  for (const Churn& churn : churns) {
    SCOPED_TRACE(churn.how);
    RemoveProfile();
    std::vector<AcknowledgingWriter> writers;
    for (int w = 0; w < kWriters; ++w) writers.push_back(StartWriter(("W" + std::to_string(w)).c_str(), 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int churned = 0;
    for (; std::chrono::steady_clock::now() < end; ++churned) {
      churn.act(Profile() + ".lock", directory_ + "/spare");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ProfileEntries entries;
    size_t acknowledged = 0;
    std::vector<std::vector<int>> keys;
    for (const AcknowledgingWriter& writer : writers) keys.push_back(StopWriter(writer));
    ASSERT_NO_FATAL_FAILURE(ReadOwnEntries(ReadFile(Profile()), &entries));
    size_t lost = 0;
    for (int w = 0; w < kWriters; ++w) {
      for (int key : keys[w]) lost += entries["W" + std::to_string(w)]["k" + std::to_string(key)] != std::to_string(key);
      acknowledged += keys[w].size();
    }
    EXPECT_EQ(lost, 0u) << "of " << acknowledged << " acknowledged writes";
    EXPECT_GT(acknowledged, 0u);
    std::printf("lock file %s %d times: %zu acknowledged writes, %zu lost\n", churn.how, churned, acknowledged, lost);
  }
}

// A fork while more lock descriptors are open than any fixed table would
// note: the child keeps none of them, so the writer beside it is not held
// off for the child's life.
TEST_F(HostileTest, AForkWithHundredsOfLocksHeldLeavesTheChildNone) {
  constexpr int kHeld = 200;
  ASSERT_TRUE(WriteEntry("S", "k", "old"));
  struct stat info {};
  ASSERT_EQ(stat(Profile().c_str(), &info), 0);
  std::vector<std::unique_ptr<profile_lock::ProfileLock>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<profile_lock::ProfileLock>(Profile(), file_rights::OwnershipOf(info),
                                                               profile_lock::Mode::kShared));
    ASSERT_TRUE(held.back()->held());
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // By now the fork handlers have run in this child.
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char ready_byte = 0;
  ASSERT_EQ(read(ready[0], &ready_byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  held.clear();
  system_calls::UseFakeClockForTesting(true);  // a lock the child kept fails the write at once
  EXPECT_TRUE(WriteEntry("S", "k", "new"));
  system_calls::UseFakeClockForTesting(false);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(ReadEntry("S", "k"), "new");
}

// What one process of many writers reports to the parent.
struct WriterReport {
  int acknowledged = 0;
  int faults = 0;  // reads that missed their own last write, newest queries that found nothing
};

bool ReadsBack(const std::string& product, const std::string& key, int last) {
  char text[256] = {};
  return UP_GetSpecificString(product.c_str(), key.c_str(), text, sizeof text, nullptr) == 1 &&
         text == "v" + std::to_string(last);
}

// One thread of a writer process: for the given time it writes its own key
// and one shared key, reads its own back and asks for the newest shared
// value; at the end its own key must still hold its last acknowledged write.
void WriteAndReadBack(const std::string& product, int thread, std::chrono::seconds duration,
                      std::atomic<int>* acknowledged, std::atomic<int>* faults) {
  const std::string key = "k" + std::to_string(thread);
  const auto end = std::chrono::steady_clock::now() + duration;
  int last = -1;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    const std::string value = "v" + std::to_string(i);
    if (UP_SetSpecificString(product.c_str(), key.c_str(), value.c_str()) == 1) {
      last = i;
      ++*acknowledged;
    }
    UP_SetSpecificString(product.c_str(), "shared", value.c_str());
    if (last >= 0 && !ReadsBack(product, key, last)) ++*faults;
    char newest[256] = {};
    if (UP_GetNewestString("shared", newest, sizeof newest, nullptr, 0) != 1 || newest[0] != 'v') ++*faults;
  }
  if (last >= 0 && !ReadsBack(product, key, last)) ++*faults;
}

// A child process enrolled as product P<number>, its threads writing at
// once; it reports down the pipe and exits.
[[noreturn]] void RunWriterProcess(int number, int threads, std::chrono::seconds duration, int reports) {
  const std::string product = "P" + std::to_string(number);
  if (UP_RegisterProduct(product.c_str()) != 1) _exit(2);
  std::atomic<int> acknowledged{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back(WriteAndReadBack, product, t, duration, &acknowledged, &faults);
  }
  for (std::thread& thread : running) thread.join();
  const WriterReport report{acknowledged.load(), faults.load()};
  if (write(reports, &report, sizeof report) != sizeof report) _exit(3);
  _exit(0);
}

// 16 processes of 4 threads at once. No acknowledged write may be lost and
// no read may see a torn file.
TEST_F(HostileTest, ManyWritersAtOnceLoseNothing) {
  constexpr int kProcesses = 16;
  constexpr int kThreads = 4;
  constexpr auto kDuration = std::chrono::seconds(4);
  int reports[2];
  ASSERT_EQ(pipe(reports), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      close(reports[0]);
      RunWriterProcess(p, kThreads, kDuration, reports[1]);
    }
    children.push_back(child);
  }
  close(reports[1]);
  WriterReport total;
  for (WriterReport report; read(reports[0], &report, sizeof report) == sizeof report;) {
    total.acknowledged += report.acknowledged;
    total.faults += report.faults;
  }
  close(reports[0]);
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(total.faults, 0) << "lost writes or torn reads";
  EXPECT_GT(total.acknowledged, kProcesses * kThreads);
  for (int p = 0; p < kProcesses; ++p) EXPECT_TRUE(ProductIsRegistered(("P" + std::to_string(p)).c_str()));
  EXPECT_TRUE(TemporariesIn(directory_).empty());
  std::printf("%d acknowledged writes by %d threads, 0 lost, %d faults\n", total.acknowledged,
              kProcesses * kThreads, total.faults);
}

}  // namespace
}  // namespace zdrel::testing
