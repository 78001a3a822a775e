// The zdrel tool driven as a user drives it: arguments in; standard output,
// standard error and the exit status out, on a temporary profile. One
// fixture for every part of the tool's tests (zdrel_tool_test_*.cpp, one a
// room of the tool).
#ifndef ZDREL_TESTS_ZDREL_TOOL_TEST_H
#define ZDREL_TESTS_ZDREL_TOOL_TEST_H

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zdrel::testing {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// What a row of a table expects of a run: its status, its output (whole,
// "~" then a part of it, "^" then its start) and a part of its one-line
// error ("" for none).
void ExpectOutcome(const Ran& ran, int status, const std::string& out, const std::string& err_part);

// Starts the tool with its output on pipes; Finish collects them and the
// exit status (128 and the signal for a run a signal ended).
pid_t Start(const std::vector<std::string>& arguments, int* out_fd, int* err_fd);
Ran Finish(pid_t child, int out_fd, int err_fd);

// A word for sh -c, quoted so that the shell takes it as it stands.
std::string ShellQuoted(const std::string& word);

class ToolTest : public ::testing::Test {
 protected:
  // A fresh profile directory, named by ZDREL_PROFILE_DIR; a UTF-8
  // terminal, and the profile in the default code page.
  void SetUp() override;
  void TearDown() override;
  static Ran Zdrel(const std::vector<std::string>& arguments);
  // The status of a run the hang guard ended.
  static constexpr int kKilledByGuard = 128 + SIGKILL;
  // Zdrel, with a guard against a hang: a run not ended within a minute is
  // killed. A guard only, no measure of time.
  static Ran ZdrelGuarded(const std::vector<std::string>& arguments);
  std::string ProfileBytes() const;
  void WriteProfile(const std::string& bytes) const;
  std::string directory_;
  ScopedEnvironment environment_;  // put back after each test
};

}  // namespace zdrel::testing

#endif  // ZDREL_TESTS_ZDREL_TOOL_TEST_H
