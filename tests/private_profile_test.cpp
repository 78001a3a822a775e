// Our private-profile layer on disk: where the profile lies, what a save
// leaves behind, and that saves are whole and safe between processes.
#include "profile/private_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    sys::SetFaultHook(nullptr);
    ProfileTest::TearDown();
  }
  // Every name in the profile directory.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Write(const char* section, const char* key, const char* value) const {
    return WritePrivateProfileStringA(section, key, value, kProfileFileName) != 0;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }
 private:
  const char* name_;
  std::optional<std::string> old_;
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
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
}

TEST_F(PrivateProfileTest, BareNameLiesInTheConfiguredDirectory) {
  const std::string xdg = directory_ + "/xdg";
  const std::string home = directory_ + "/home";
  fs::create_directories(xdg);
  fs::create_directories(home);
  {
    ScopedVariable no_override("ZDREL_PROFILE_DIR", nullptr);
    {
      ScopedVariable config("XDG_CONFIG_HOME", xdg.c_str());
      ASSERT_TRUE(Write("S", "k", "xdg"));
      EXPECT_TRUE(fs::exists(xdg + "/zandurel.ini"));
    }
    ScopedVariable relative_config("XDG_CONFIG_HOME", "relative/ignored");
    ScopedVariable home_variable("HOME", home.c_str());
    ASSERT_TRUE(Write("S", "k", "home"));
    EXPECT_TRUE(fs::exists(home + "/.config/zandurel.ini"));
    EXPECT_EQ(ModeOf(home + "/.config"), 0700u);
  }
  ASSERT_TRUE(Write("S", "k", "override"));
  EXPECT_EQ(EntryText("S", "k"), "override");
}

TEST_F(PrivateProfileTest, NewProfileIsPrivateAndAnOldModeIsKept) {
  ASSERT_TRUE(Write("S", "k", "1"));
  EXPECT_EQ(ModeOf(ProfilePath()), 0600u);
  ASSERT_EQ(chmod(ProfilePath().c_str(), 0640), 0);
  ASSERT_TRUE(Write("S", "k", "2"));
  EXPECT_EQ(ModeOf(ProfilePath()), 0640u);
}

TEST_F(PrivateProfileTest, ALinkedProfileStaysALink) {
  const std::string target_directory = directory_ + "/real";
  fs::create_directories(target_directory);
  fs::create_symlink("real/profile.ini", ProfilePath());  // dangling until the first write
  ASSERT_TRUE(Write("S", "k", "1"));
  ASSERT_TRUE(Write("S", "j", "2"));
  EXPECT_TRUE(fs::is_symlink(ProfilePath()));
  EXPECT_EQ(EntryText("S", "j"), "2");
  EXPECT_EQ(Bytes(), "[S]\r\nk=1\r\nj=2\r\n");
  // Nothing is left beside the link or the file but the writers' lock file.
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"real", "zandurel.ini"}));
  std::vector<std::string> beside_target;
  for (const auto& entry : fs::directory_iterator(target_directory)) beside_target.push_back(entry.path().filename());
  std::sort(beside_target.begin(), beside_target.end());
  EXPECT_EQ(beside_target, (std::vector<std::string>{"profile.ini", "profile.ini.lock"}));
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
  ASSERT_TRUE(Write("Products", "Alpha", "1"));
  EXPECT_EQ(Bytes().substr(0, garbage.size()), garbage);
  EXPECT_EQ(EntryText("Products", "Alpha"), "1");
}

TEST_F(PrivateProfileTest, StructureChangingWritesAreRefused) {
  ASSERT_TRUE(Write("S", "k", "1"));
  const std::string before = Bytes();
  EXPECT_FALSE(Write("S", "k", "1\n[T]"));
  EXPECT_FALSE(Write("S", "a=b", "1"));
  EXPECT_FALSE(Write("S]x", "k", "1"));
  EXPECT_FALSE(Write("S", nullptr, "1"));
  EXPECT_FALSE(Write("S", "k", nullptr));
  EXPECT_EQ(Bytes(), before);
}

// A save that fails at any one of its system calls leaves the old profile
// byte for byte, no temporary file, and reports the failure; one that fails
// only after the rename (the directory flush) has saved the new profile.
int g_calls_until_failure = 0;
int g_calls_seen = 0;
int FailNthCall(sys::Call) {
  ++g_calls_seen;
  return (--g_calls_until_failure == 0) ? EIO : 0;
}

TEST_F(PrivateProfileTest, AFailureAtAnyStepOfASaveLosesNothing) {
  ASSERT_TRUE(Write("S", "k", "old"));
  const std::string old_bytes = Bytes();
  const std::vector<std::string> old_entries = DirectoryEntries();
  g_calls_until_failure = 0;
  g_calls_seen = 0;
  sys::SetFaultHook(FailNthCall);
  ASSERT_TRUE(Write("S", "k", "counted"));
  sys::SetFaultHook(nullptr);
  const int calls = g_calls_seen;
  ASSERT_GT(calls, 8);
  ASSERT_TRUE(Write("S", "k", "old"));

  for (int failing = 1; failing <= calls; ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing) + " of " + std::to_string(calls));
    g_calls_until_failure = failing;
    sys::SetFaultHook(FailNthCall);
    const bool saved = Write("S", "k", "new");
    sys::SetFaultHook(nullptr);
    EXPECT_EQ(DirectoryEntries(), old_entries);
    if (saved) {
      EXPECT_EQ(EntryText("S", "k"), "new");
      ASSERT_TRUE(Write("S", "k", "old"));
    }
    EXPECT_EQ(Bytes(), old_bytes);
  }
}

TEST_F(PrivateProfileTest, AWriterGivesUpWhenTheLockIsHeld) {
  ASSERT_TRUE(Write("S", "k", "old"));
  const int holder = open((ProfilePath() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(Write("S", "k", "new"));
  close(holder);
  EXPECT_EQ(EntryText("S", "k"), "old");
  EXPECT_TRUE(Write("S", "k", "new"));
}

TEST_F(PrivateProfileTest, AnUnwritableDirectoryFailsTheWrite) {
  const std::string file = directory_ + "/not-a-directory";
  WriteProfileBytes("");
  fs::copy_file(ProfilePath(), file);
  ScopedVariable profile_directory("ZDREL_PROFILE_DIR", (file + "/sub").c_str());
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
        EXPECT_TRUE(WritePrivateProfileStringA("S", key.c_str(), "v", kProfileFileName));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWritesEach; ++i) {
      const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(EntryText("S", key.c_str()), "v") << key;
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
