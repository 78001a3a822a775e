/*
 * Runs the tool as a child process and gathers its output, error text and exit status for the
 * tests to compare. Start hands back the pid and the read ends of two pipes, and Finish must then
 * be called to drain and close them and reap the child. Each test gets its own temporary
 * directory, which the environment names as the profile's place.
 */
#include "zdrel_tool_test.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAllFrom(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  return text;
}

}  // namespace

// A leading '~' in out asks for a substring and '^' for a prefix: "~Town" passes if Town occurs
// anywhere. Other text, empty included, must match exactly.
void ExpectOutcome(const Ran& ran, int status, const std::string& out, const std::string& err_part) {
  EXPECT_EQ(ran.status, status) << ran.err;
  if (!out.empty() && out[0] == '~') {
    EXPECT_NE(ran.out.find(out.substr(1)), std::string::npos) << ran.out;
  } else if (!out.empty() && out[0] == '^') {
    EXPECT_EQ(ran.out.rfind(out.substr(1), 0), 0u) << ran.out;
  } else {
    EXPECT_EQ(ran.out, out);
  }
  if (err_part.empty()) {
    EXPECT_EQ(ran.err, "");
  } else {
    EXPECT_NE(ran.err.find(err_part), std::string::npos) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << "one line: " << ran.err;
  }
}

pid_t Start(const std::vector<std::string>& arguments, int* out_fd, int* err_fd) {
  int out[2];
  int err[2];
  // Close-on-exec keeps these ends out of children started at the same time by other threads,
  // which would otherwise hold a pipe open and delay its end of file. The dup2 copies at 1 and 2
  // do survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  std::string tool = ZDREL_TOOL;
  argv.push_back(tool.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file.
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return child;
}

Ran Finish(pid_t child, int out_fd, int err_fd) {
  Ran ran;
  // Both pipes are drained at once, since a child blocked on a full error pipe would never finish
  // its output.
  std::thread errors([&] { ran.err = ReadAllFrom(err_fd); });
  ran.out = ReadAllFrom(out_fd);
  errors.join();
  close(out_fd);
  close(err_fd);
  int status = 0;
  waitpid(child, &status, 0);
  // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void ToolTest::SetUp() {
  char pattern[] = "/tmp/zdrel-tool-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  directory_ = pattern;
  environment_.Set("ZDREL_PROFILE_DIR", directory_.c_str());
  environment_.Set("LC_ALL", "C.UTF-8");
  environment_.Set("ZDREL_CODEPAGE", nullptr);
}

void ToolTest::TearDown() {
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

Ran ToolTest::Zdrel(const std::vector<std::string>& arguments) {
  int out = -1;
  int err = -1;
  const pid_t child = Start(arguments, &out, &err);
  return Finish(child, out, err);
}

Ran ToolTest::ZdrelGuarded(const std::vector<std::string>& arguments) {
  int out = -1;
  int err = -1;
  const pid_t child = Start(arguments, &out, &err);
  std::mutex mutex;
  std::condition_variable finished;
  bool ended = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a child that ended before this wait began.
    if (!finished.wait_for(lock, std::chrono::minutes(1), [&] { return ended; })) kill(child, SIGKILL);
  });
  const Ran ran = Finish(child, out, err);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    ended = true;
  }
  finished.notify_one();
  guard.join();
  return ran;
}

std::string ToolTest::ProfileBytes() const { return ReadFile(directory_ + "/zandurel.ini"); }

void ToolTest::WriteProfile(const std::string& bytes) const { WriteFile(directory_ + "/zandurel.ini", bytes); }

}  // namespace zdrel::testing
