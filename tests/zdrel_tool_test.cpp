// The zdrel tool driven as a user drives it: arguments in; standard output,
// standard error and the exit status out, on a temporary profile.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// What a row of a table expects of a run: its status, its output (whole,
// "~" then a part of it, "^" then its start) and a part of its one-line
// error ("" for none).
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

std::string ReadAllFrom(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  return text;
}

// Starts the tool with its output on pipes; the caller collects them.
pid_t Start(const std::vector<std::string>& arguments, int* out_fd, int* err_fd) {
  int out[2];
  int err[2];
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
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return child;
}

Ran Finish(pid_t child, int out_fd, int err_fd) {
  Ran ran;
  std::thread errors([&] { ran.err = ReadAllFrom(err_fd); });
  ran.out = ReadAllFrom(out_fd);
  errors.join();
  close(out_fd);
  close(err_fd);
  int status = 0;
  waitpid(child, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// A word for sh -c, quoted so that the shell takes it as it stands.
std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zdrel-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
    // A UTF-8 terminal, and the profile in the default code page.
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("ZDREL_CODEPAGE");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  static Ran Zdrel(const std::vector<std::string>& arguments) {
    int out = -1;
    int err = -1;
    const pid_t child = Start(arguments, &out, &err);
    return Finish(child, out, err);
  }
  // The status of a run the hang guard ended.
  static constexpr int kKilledByGuard = 128 + SIGKILL;
  // Zdrel, with a guard against a hang: a run not ended within a minute is
  // killed. A guard only, no measure of time.
  static Ran ZdrelGuarded(const std::vector<std::string>& arguments) {
    int out = -1;
    int err = -1;
    const pid_t child = Start(arguments, &out, &err);
    std::mutex mutex;
    std::condition_variable finished;
    bool ended = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mutex);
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
  std::string ProfileBytes() const {
    std::ifstream file(directory_ + "/zandurel.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  void WriteProfile(const std::string& bytes) const {
    std::ofstream(directory_ + "/zandurel.ini", std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string directory_;
};

// Every command, its output and its exit status, one step after another on
// one profile.
TEST_F(ToolTest, EveryCommandAndItsExitStatus) {
  struct Step {
    std::vector<std::string> arguments;
    int status;
    std::string out;       // the whole of standard output, or with a leading "~" a part, "^" its start
    std::string err_part;  // a part of standard error ("" for none at all)
  };
  const Step steps[] = {
      {{"products"}, 0, "", ""},
      {{"--version"}, 0, "1.3.4\n", ""},
      {{"-V"}, 0, "1.3.4\n", ""},
      {{"register", "Alpha"}, 0, "", ""},
      // A zero byte cannot cross into the library: it would cut the name.
      {{"unregister", "Alpha\\x00zz"}, 2, "", "zero byte"},
      {{"set", "Alpha", "City", "Lis\\x00bon"}, 2, "", "zero byte"},
      {{"products"}, 0, "Alpha\tenrolled\n", ""},
      // An empty location would be the user's own profile.
      {{"--profile", "", "register", "Gamma"}, 2, "", "--profile: an empty value"},
      {{"--profile-dir", "", "register", "Gamma"}, 2, "", "--profile-dir: an empty value"},
      {{"--profile", "x.ini", "--profile-dir", ".", "products"}, 2, "", "excludes"},
      {{"--wine-prefix", ".", "--profile", "x.ini", "products"}, 2, "", "excludes"},
      // Components are unsigned 32-bit, a number is finite.
      {{"set", "--date", "-1/2/3", "Alpha", "Start"}, 2, "", "not a date"},
      {{"set", "--date", "99999999999/1/1", "Alpha", "Start"}, 2, "", "not a date"},
      {{"set", "--date", "1/2", "Alpha", "Start"}, 2, "", "not a date"},
      {{"set", "--date", "1/2/3/", "Alpha", "Start"}, 2, "", "not a date"},
      {{"set", "--number", "inf", "Alpha", "Income"}, 2, "", "not a finite number"},
      {{"set", "--number", "nan", "Alpha", "Income"}, 2, "", "not a finite number"},
      {{"set", "--number", "1e999", "Alpha", "Income"}, 2, "", "not a finite number"},
      {{"set", "--number", "1", "--date", "1/2/3", "Alpha", "Income"}, 2, "", "excludes"},
      {{"get", "Alpha", "Start"}, 1, "", "no value"},
      // The library stores an empty text, and reads it back with its time.
      {{"set", "Alpha", "Empty", ""}, 0, "", ""},
      {{"get", "Alpha", "Empty"}, 0, "^  (written 20", ""},
      {{"--json", "set", "--date", "4000000000/12/2026", "Alpha", "Start"}, 0,
       "~\"date\": [\n    4000000000,\n    12,\n    2026\n  ]", ""},
      {{"get", "--date", "Alpha", "Start"}, 0, "^4000000000/12/2026  (date 4000000000/12/2026, written 20", ""},
      // Every printed form reads back, and no control character (C0 or C1)
      // reaches the terminal: 0x81 is undefined in cp1252, 0x85 an
      // ellipsis there and a C1 control in latin1.
      {{"set", "Alpha", "Odd", "A\\x81B\\x85C"}, 0, "", ""},
      {{"--codepage", "cp1252", "get", "Alpha", "Odd"}, 0, "^A\\x81B\u2026C  (", ""},
      {{"--codepage", "latin1", "get", "Alpha", "Odd"}, 0, "^A\\x81B\\x85C  (", ""},
      {{"--codepage", "cp1252", "set", "Alpha", "Odd2", "A\\x81B\u2026C"}, 0, "", ""},
      {{"--codepage", "latin1", "set", "Alpha", "Odd3", "A\\x81B\\x85C"}, 0, "", ""},
      {{"--bytes", "get", "Alpha", "Odd2"}, 0, "^A\\x81B\\x85C  (", ""},
      {{"--bytes", "get", "Alpha", "Odd3"}, 0, "^A\\x81B\\x85C  (", ""},
      {{"get", "Alpha", "Odd3"}, 0, "^A\\x81B\u2026C  (", ""},
      {{"--codepage", "IBM037", "products"}, 2, "", "not ASCII-compatible"},
      {{"--codepage", "UTF-16", "products"}, 2, "", "not ASCII-compatible"},
      {{"register", "Beta"}, 0, "", ""},
      {{"set", "--number", "1234.5", "Alpha", "Income"}, 0, "", ""},
      {{"newest", "--number", "--raw", "Income"}, 0, "^1234.500000  (number 1234.5, written 1", ""},
      {{"newest", "Income"}, 0, "~ by Alpha)\n", ""},
      {{"set", "--date", "24/12/2026", "Beta", "Start"}, 0, "", ""},
      {{"get", "--date", "Beta", "Start"}, 0, "^24/12/2026  (date 24/12/2026, written 20", ""},
      {{"set", "Beta", "Note", "tab\\x09back\\\\slash"}, 1, "", "control byte"},
      {{"set", "Beta", "Note", "back\\\\slash \\xE9"}, 0, "", ""},
      {{"--bytes", "get", "Beta", "Note"}, 0, "^back\\\\slash \\xE9  (", ""},
      // The value alone, for a script; in JSON one string.
      {{"get", "--value", "Beta", "Note"}, 0, "back\\\\slash \u00E9\n", ""},
      {{"newest", "--value", "Income"}, 0, "1234.500000\n", ""},
      {{"--json", "get", "--value", "Alpha", "Empty"}, 0, "\"\"\n", ""},
      {{"get", "--value", "--number", "Alpha", "Income"}, 2, "", "excludes"},
      {{"products"}, 0, "Alpha\tenrolled\nBeta\tenrolled\n", ""},
      {{"unregister", "Beta"}, 0, "", ""},
      {{"unregister", "Beta"}, 1, "", "not enrolled"},
      {{"products"}, 0, "Alpha\tenrolled\nBeta\twithdrawn\n", ""},
      {{"get", "Beta", "Note"}, 1, "", "not enrolled"},
      {{"get", "Alpha", "Missing"}, 1, "", "no value"},
      {{"newest", "Missing"}, 1, "", "no enrolled product"},
      {{"register", "a=b"}, 1, "", "holds \"=\""},
      {{"register", "[x"}, 1, "", "section header"},
      {{"get", "Alpha", " k"}, 1, "", "blank at either end"},
      {{"set", "Alpha", "k"}, 2, "", "one of VALUE"},
      {{"set", "--number", "many", "Alpha", "k"}, 2, "", "not a finite number"},
      {{"frobnicate"}, 2, "", "unknown command frobnicate"},
      {{"get", "Alpha"}, 2, "", "KEY"},
      {{"--codepage", "no-such-page", "products"}, 2, "", "no such code page"},
      {{"--profile-dir", "/nonexistent/dir", "products"}, 1, "", "cannot use the directory /nonexistent/dir"},
      {{"dump"}, 0, "~[Alpha] enrolled\n  Empty =   (written 20", ""},
      {{"dump"}, 0, "~  Income = 1234.500000  (written 20", ""},
      // A profile named on the command line must be there to be read.
      {{"--profile", "x.ini", "products"}, 1, "", "no such profile: "},
      {{"check"}, 0, "no problems found\n", ""},
  };
  for (const Step& step : steps) {
    std::string command;
    for (const std::string& argument : step.arguments) command += argument + " ";
    SCOPED_TRACE(command);
    const Ran ran = Zdrel(step.arguments);
    ExpectOutcome(ran, step.status, step.out, step.err_part);
  }
}

// A profile the user named that is not there is an error for every reading
// command, naming the path, and is made by nothing but a write; the
// profile the environment points at reads as empty while it is missing.
TEST_F(ToolTest, AMissingNamedProfileIsAnError) {
  const std::string file = directory_ + "/typo.ini";
  const std::string empty_directory = directory_ + "/empty";
  const std::string prefix = directory_ + "/prefix";
  fs::create_directories(empty_directory);
  fs::create_directories(prefix + "/drive_c/windows");
  const struct {
    std::vector<std::string> option;
    std::string path;
  } named[] = {{{"--profile", file}, file},
               {{"--profile-dir", empty_directory}, empty_directory + "/zandurel.ini"},
               {{"--wine-prefix", prefix}, prefix + "/drive_c/windows/zandurel.ini"}};
  const std::vector<std::vector<std::string>> readers = {
      {"products"}, {"dump"}, {"check"}, {"get", "Alpha", "City"}, {"newest", "City"}, {"watch", "City"},
      {"unregister", "Alpha"}, {"unset", "Alpha", "City"}, {"remove", "Alpha"}};
  for (const auto& location : named) {
    for (const std::vector<std::string>& command : readers) {
      std::vector<std::string> arguments = location.option;
      arguments.insert(arguments.end(), command.begin(), command.end());
      SCOPED_TRACE(location.path + " " + command[0]);
      const Ran ran = ZdrelGuarded(arguments);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_NE(ran.err.find("no such profile: " + location.path), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(location.path));
      EXPECT_FALSE(fs::exists(location.path + ".lock"));
    }
    std::vector<std::string> write = location.option;
    write.insert(write.end(), {"register", "Alpha"});
    EXPECT_EQ(Zdrel(write).status, 0);
    EXPECT_TRUE(fs::exists(location.path)) << location.path;
  }
  const Ran from_environment = Zdrel({"check"});
  EXPECT_EQ(from_environment.status, 0) << from_environment.err;
  EXPECT_EQ(from_environment.out, "no problems found\n");
}

// A directory the user named is made by no command, whether an option or
// ZDREL_PROFILE_DIR names it and however much of it is missing: reads and
// writes alike end with status 1, the directory and the system's reason
// named, and nothing made; path still says where and why. The library's
// own places ($XDG_CONFIG_HOME, ~/.config on a new account) are made by a
// write, as the library makes them for a product.
TEST_F(ToolTest, AMissingNamedDirectoryIsTheSameHoweverNamed) {
  const std::string file_in_the_way = directory_ + "/plain-file";
  std::ofstream(file_in_the_way) << "x";
  const struct {
    std::string directory;  // the profile's directory, which is not there
    const char* errno_name;
  } places[] = {{directory_ + "/missing", "ENOENT"},
                {directory_ + "/missing/deeper", "ENOENT"},
                {file_in_the_way, "ENOTDIR"},
                {file_in_the_way + "/below", "ENOTDIR"}};
  const std::vector<std::vector<std::string>> commands = {
      {"register", "Alpha"}, {"set", "Alpha", "City", "Lisbon"}, {"products"}, {"dump"},
      {"get", "Alpha", "City"}, {"check"}, {"watch", "City"}, {"load", "-"}};
  for (const auto& place : places) {
    // Each namer points at the same missing directory.
    const struct {
      std::vector<std::string> options;
      const char* variable;  // ZDREL_PROFILE_DIR, null for unset
      std::string chosen_by;
    } namers[] = {{{"--profile-dir", place.directory}, nullptr, "--profile-dir"},
                  {{"--profile", place.directory + "/typo.ini"}, nullptr, "--profile"},
                  {{}, place.directory.c_str(), "ZDREL_PROFILE_DIR"}};
    for (const auto& namer : namers) {
      ScopedEnvironment environment;
      environment.Set("ZDREL_PROFILE_DIR", namer.variable);
      for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> arguments = namer.options;
        arguments.push_back("--json");
        arguments.insert(arguments.end(), command.begin(), command.end());
        SCOPED_TRACE(place.directory + " by " + namer.chosen_by + ": " + command[0]);
        const Ran ran = ZdrelGuarded(arguments);
        EXPECT_EQ(ran.status, 1);
        const json error = json::parse(ran.out)["error"];
        EXPECT_EQ(error["kind"], "no-directory");
        EXPECT_EQ(error["path"], place.directory);
        EXPECT_EQ(error["errno"], place.errno_name);
        EXPECT_NE(error["message"].get<std::string>().find("named by " + namer.chosen_by), std::string::npos);
        EXPECT_EQ(ran.err, "");
      }
      std::vector<std::string> path = namer.options;
      path.push_back("path");
      const Ran where = Zdrel(path);
      EXPECT_EQ(where.status, 0) << where.err;
      EXPECT_NE(where.out.find("\nexists no, and its directory cannot be used: "), std::string::npos) << where.out;
    }
    EXPECT_FALSE(fs::exists(directory_ + "/missing"));
    EXPECT_TRUE(fs::is_regular_file(file_in_the_way));
  }
  // The library's own places: made by a write, with mode 0700.
  const std::string home = directory_ + "/home";
  const std::string config = directory_ + "/config";
  fs::create_directories(home);
  const struct {
    const char* config_home;  // XDG_CONFIG_HOME, null for unset
    std::string made;
  } own_places[] = {{nullptr, home + "/.config"}, {config.c_str(), config}};
  for (const auto& own : own_places) {
    ScopedEnvironment environment;
    environment.Set("ZDREL_PROFILE_DIR", nullptr);
    environment.Set("XDG_CONFIG_HOME", own.config_home);
    environment.Set("HOME", home.c_str());
    SCOPED_TRACE(own.made);
    EXPECT_EQ(Zdrel({"products"}).status, 0);
    EXPECT_FALSE(fs::exists(own.made));
    const Ran made = Zdrel({"register", "Alpha"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::exists(own.made + "/zandurel.ini"));
    EXPECT_EQ(fs::status(own.made).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// path says which file the tool would use and which option, variable or
// fallback chose it, in the order the library looks, and whether it is there.
TEST_F(ToolTest, PathSaysWhichProfileAndWhy) {
  const std::string home = directory_ + "/home";
  const std::string config = directory_ + "/config";
  const std::string prefix = directory_ + "/prefix";
  fs::create_directories(prefix + "/drive_c/windows");
  std::ofstream(directory_ + "/copy.ini") << "[Products]\r\n";
  const std::string database_home = getpwuid(getuid())->pw_dir;
  const struct {
    const char* own;     // ZDREL_PROFILE_DIR, null for unset
    const char* config;  // XDG_CONFIG_HOME
    const char* home;    // HOME
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {directory_.c_str(), config.c_str(), home.c_str(), {},
       directory_ + "/zandurel.ini\nexists no\nchosen by ZDREL_PROFILE_DIR\n"},
      {nullptr, config.c_str(), home.c_str(), {}, config + "/zandurel.ini\nexists no\nchosen by XDG_CONFIG_HOME\n"},
      // A relative XDG_CONFIG_HOME is passed over.
      {nullptr, "relative", home.c_str(), {}, home + "/.config/zandurel.ini\nexists no\nchosen by HOME\n"},
      {"", "", nullptr, {},
       database_home + "/.config/zandurel.ini\nexists " + (fs::exists(database_home + "/.config/zandurel.ini") ? "yes" : "no") +
           "\nchosen by the password database\n"},
      {directory_.c_str(), nullptr, home.c_str(), {"--profile", directory_ + "/copy.ini"},
       directory_ + "/copy.ini\nexists yes\nchosen by --profile\n"},
      {directory_.c_str(), nullptr, home.c_str(), {"--profile-dir", config.substr(0, config.rfind('/'))},
       directory_ + "/zandurel.ini\nexists no\nchosen by --profile-dir\n"},
      {directory_.c_str(), nullptr, home.c_str(), {"--wine-prefix", prefix},
       prefix + "/drive_c/windows/zandurel.ini\nexists no\nchosen by --wine-prefix\n"},
      {directory_.c_str(), nullptr, home.c_str(), {"--profile", directory_},
       directory_ + "\nexists yes, but cannot be read: it is a directory\nchosen by --profile\n"},
  };
  for (const auto& step : cases) {
    ScopedEnvironment environment;
    environment.Set("ZDREL_PROFILE_DIR", step.own);
    environment.Set("XDG_CONFIG_HOME", step.config);
    environment.Set("HOME", step.home);
    std::vector<std::string> arguments = step.options;
    arguments.push_back("path");
    const Ran ran = Zdrel(arguments);
    SCOPED_TRACE(step.out);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, step.out);
  }
  const json shown = json::parse(Zdrel({"--json", "path"}).out);
  EXPECT_EQ(shown, json({{"profile", directory_ + "/zandurel.ini"}, {"exists", false},
                         {"chosen_by", "ZDREL_PROFILE_DIR"}}));
  EXPECT_FALSE(fs::exists(directory_ + "/zandurel.ini"));
}

// unset takes a key out of the section that is read, every line of it, so
// that it reads as missing; remove withdraws a product and drops every
// section of its name. Both in one save that keeps every other byte, and a
// refused one changes nothing.
TEST_F(ToolTest, UnsetAndRemoveKeepEveryOtherByte) {
  const std::string original =
      "; kept\r\n[Products]\r\nAlpha=1\r\nBeta=1\r\nDelta=0\r\n[Alpha]\r\nCity=Paris\r\n  ; note\r\n"
      "city\r\nTown = Lyon\r\n[Beta]\r\nCity=Rome\r\n[beta]\r\nOld=1\r\n[Gamma]\r\nk=v";
  const std::string unset =
      "; kept\r\n[Products]\r\nAlpha=1\r\nBeta=1\r\nDelta=0\r\n[Alpha]\r\n  ; note\r\n"
      "Town = Lyon\r\n[Beta]\r\nCity=Rome\r\n[beta]\r\nOld=1\r\n[Gamma]\r\nk=v";
  const std::string removed =
      "; kept\r\n[Products]\r\nAlpha=1\r\nBeta=0\r\nDelta=0\r\n[Alpha]\r\n  ; note\r\n"
      "Town = Lyon\r\n[Gamma]\r\nk=v";
  WriteProfile(original);
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err_part;
    std::string profile;  // the whole file afterwards
  } steps[] = {
      {{"unset", "Alpha", "City"}, 0, "", "", unset},
      {{"get", "Alpha", "City"}, 1, "", "no value", unset},
      {{"unset", "Alpha", "City"}, 1, "", "no value under \"City\"", unset},
      {{"unset", "Alpha", "a=b"}, 1, "", "refused", unset},
      {{"unset", "Nobody", "City"}, 1, "", "no value", unset},
      {{"remove", "Beta"}, 0, "", "", removed},
      {{"products"}, 0, "Alpha\tenrolled\nBeta\twithdrawn\nDelta\twithdrawn\n", "", removed},
      {{"remove", "Beta"}, 1, "", "nothing to remove", removed},
      {{"remove", "Delta"}, 1, "", "nothing to remove", removed},
      {{"remove", "Products"}, 1, "", "refused", removed},
      {{"--json", "remove", "Alpha"}, 0, "{\n  \"product\": \"Alpha\",\n  \"enrolled\": false\n}\n", "",
       "; kept\r\n[Products]\r\nAlpha=0\r\nBeta=0\r\nDelta=0\r\n[Gamma]\r\nk=v"},
  };
  for (const auto& step : steps) {
    std::string command;
    for (const std::string& argument : step.arguments) command += argument + " ";
    SCOPED_TRACE(command);
    const Ran ran = Zdrel(step.arguments);
    EXPECT_EQ(ran.status, step.status) << ran.err;
    EXPECT_EQ(ran.out, step.out);
    if (step.err_part.empty()) {
      EXPECT_EQ(ran.err, "");
    } else {
      EXPECT_NE(ran.err.find(step.err_part), std::string::npos) << ran.err;
    }
    EXPECT_EQ(ProfileBytes(), step.profile);
  }
  // A UTF-16 profile keeps its encoding and its mark.
  const auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string(1, c) + '\0';
    return bytes;
  };
  WriteProfile(utf16("[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris\r\nTown=Lyon\r\n"));
  EXPECT_EQ(Zdrel({"unset", "Alpha", "City"}).status, 0);
  EXPECT_EQ(ProfileBytes(), utf16("[Products]\r\nAlpha=1\r\n[Alpha]\r\nTown=Lyon\r\n"));
  EXPECT_EQ(Zdrel({"remove", "Alpha"}).status, 0);
  EXPECT_EQ(ProfileBytes(), utf16("[Products]\r\nAlpha=0\r\n"));
  // Nothing to take from a profile that is not there, and nothing made.
  fs::remove(directory_ + "/zandurel.ini");
  EXPECT_EQ(Zdrel({"unset", "Alpha", "City"}).status, 1);
  EXPECT_EQ(Zdrel({"remove", "Alpha"}).status, 1);
  EXPECT_FALSE(fs::exists(directory_ + "/zandurel.ini"));
}

// copy writes every value of one product under the other, each as it is
// stored, so that its time of writing comes along; in one save, and a
// refused copy changes nothing.
TEST_F(ToolTest, CopyKeepsEachValuesTimeOfWriting) {
  WriteProfile("[Products]\r\nAlpha=1\r\nBeta=1\r\nGamma=0\r\n[Alpha]\r\nCity=Paris[1700000000]\r\n"
               "Quoted=\"two  blanks[1700000001]\"\r\nCity=shadowed\r\n[Beta]\r\nCity=Rome\r\nOwn=kept\r\n");
  ASSERT_EQ(Zdrel({"set", "--number", "12.5", "Alpha", "Income"}).status, 0);
  const json alpha = json::parse(Zdrel({"--json", "--raw", "dump"}).out)[0]["entries"];
  const std::string before = ProfileBytes();
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err_part;
  } refused[] = {{{"copy", "Alpha", "Gamma"}, 1, "not enrolled"},
                 {{"copy", "Alpha", "Delta"}, 1, "not enrolled"},
                 {{"copy", "Delta", "Beta"}, 1, "no values"},
                 {{"copy", "Alpha", "alpha"}, 1, "itself"},
                 {{"copy", "Alpha"}, 2, "TO"}};
  for (const auto& step : refused) {
    SCOPED_TRACE(step.arguments.back());
    const Ran ran = Zdrel(step.arguments);
    EXPECT_EQ(ran.status, step.status);
    EXPECT_NE(ran.err.find(step.err_part), std::string::npos) << ran.err;
    EXPECT_EQ(ProfileBytes(), before);
  }
  const Ran copied = Zdrel({"copy", "Alpha", "Beta"});
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out, "");
  const json beta = json::parse(Zdrel({"--json", "--raw", "dump"}).out)[1]["entries"];
  const json income = alpha.back();
  ASSERT_EQ(income["key"], "Income");
  ASSERT_TRUE(income["timestamp"].is_number());
  const json expected = json::array(
      {{{"key", "City"}, {"decodes", true}, {"value", "Paris"}, {"timestamp", 1700000000}},
       {{"key", "Own"}, {"decodes", true}, {"value", "kept"}, {"timestamp", nullptr}},
       {{"key", "Quoted"}, {"decodes", true}, {"value", "two  blanks"}, {"timestamp", 1700000001}}, income});
  EXPECT_EQ(beta, expected);
  // The source is as it was.
  EXPECT_EQ(json::parse(Zdrel({"--json", "--raw", "dump"}).out)[0]["entries"], alpha);
}

// dump --json, then load into an empty profile, gives back every product,
// key, value and timestamp: from a hand-edited profile (plain records, one
// without a timestamp, one that does not decode, a withdrawn product), a
// UTF-16 one, and with --raw's timestamps as with ISO 8601 ones.
TEST_F(ToolTest, DumpThenLoadRoundTrips) {
  const auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string(1, c) + '\0';
    return bytes;
  };
  const std::string hand_edited =
      "; by hand\n[Products]\nAlpha=1\nOld=0\nTyped=1\n[Alpha]\nCity = Paris[1700000000]\nBare=no stamp\n"
      "Note=~~AAAA\nOdd=a\\b \xE9\x81[4000000000]\n[Old]\nCity=Lyon[1600000000]\n[Typed]\n";
  const std::string fresh = directory_ + "/fresh";
  fs::create_directories(fresh);
  for (const std::string& profile : {hand_edited, utf16("[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Rome[1700000002]\r\n")}) {
    for (const bool raw : {false, true}) {
      WriteProfile(profile);
      ASSERT_EQ(Zdrel({"set", "Alpha", "Income", "12.5"}).status, 0);
      const std::vector<std::string> dump = raw ? std::vector<std::string>{"--json", "--raw", "dump"}
                                                : std::vector<std::string>{"--json", "dump"};
      const Ran before = Zdrel(dump);
      ASSERT_EQ(before.status, 0) << before.err;
      std::ofstream(directory_ + "/dump.json") << before.out;
      fs::remove(fresh + "/zandurel.ini");
      std::vector<std::string> load = {"--profile-dir", fresh, "load", directory_ + "/dump.json"};
      const Ran loaded = Zdrel(load);
      EXPECT_EQ(loaded.status, 0) << loaded.err;
      std::vector<std::string> again = {"--profile-dir", fresh};
      again.insert(again.end(), dump.begin(), dump.end());
      EXPECT_EQ(Zdrel(again).out, before.out);
    }
  }
  // A malformed document names the field and changes nothing.
  WriteProfile(hand_edited);
  const std::string kept = ProfileBytes();
  const struct {
    std::string document;
    std::string field;
  } malformed[] = {
      {"{}", "the document"},
      {"[{\"product\": 5, \"enrolled\": true, \"entries\": []}]", "[0].product"},
      {"[{\"product\": \"New\", \"enrolled\": true, \"entries\": []}, {\"product\": \"a=b\", \"enrolled\": true, "
       "\"entries\": []}]", "[1].product"},
      {"[{\"product\": \"New\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": true, \"value\": \"v\", "
       "\"timestamp\": \"yesterday\"}]}]", "[0].entries[0].timestamp"},
      {"[{\"product\": \"New\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": false}]}]",
       "[0].entries[0].raw"},
      {"[", "no JSON"},
      // Nothing set refuses gets in by load: a zero byte (which would cut
      // the name or value where the reader stops), a line break, an
      // impossible time.
      {"[{\"product\": \"P\\u0000Q\", \"enrolled\": true, \"entries\": []}]", "[0].product"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\\u0000\", \"decodes\": true, "
       "\"value\": \"v\", \"timestamp\": null}]}]", "[0].entries[0].key"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": true, "
       "\"value\": \"abc\\u0000def\", \"timestamp\": 1700000000}]}]", "[0].entries[0].value"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": true, "
       "\"value\": \"a\\nb\", \"timestamp\": null}]}]", "[0].entries[0].value"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": false, "
       "\"raw\": \"a\\rb\"}]}]", "[0].entries[0].raw"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\\nj\", \"decodes\": true, "
       "\"value\": \"v\", \"timestamp\": null}]}]", "[0].entries[0].key"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": true, "
       "\"value\": \"v\", \"timestamp\": \"2027-02-31T00:00:00Z\"}]}]", "[0].entries[0].timestamp"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": true, "
       "\"value\": \"v\", \"timestamp\": \"2027-01-01T23:59:60Z\"}]}]", "[0].entries[0].timestamp"},
      {"[{\"product\": \"P\", \"enrolled\": true, \"entries\": [{\"key\": \"k\", \"decodes\": true, "
       "\"value\": \"v\", \"timestamp\": \" 2027-1-4T1:2:3Z\"}]}]", "[0].entries[0].timestamp"},
  };
  for (const auto& step : malformed) {
    SCOPED_TRACE(step.document);
    std::ofstream(directory_ + "/bad.json", std::ios::trunc) << step.document;
    const Ran ran = Zdrel({"load", directory_ + "/bad.json"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find(step.field), std::string::npos) << ran.err;
    EXPECT_EQ(ProfileBytes(), kept);
  }
}

// load --replace is a restore: whatever was changed after the dump, the
// dump afterwards is the dump loaded, every time of writing kept (plain
// values with blanks at their ends or in quotes included). Plain load
// merges, and its help says so: a product made after the dump stays.
TEST_F(ToolTest, LoadReplaceRestoresWhatWasDumped) {
  WriteProfile("[Products]\nAlpha=1\nBeta=1\nOld=0\n[Alpha]\nBlank=\" b \"\nQuoted=\"'x'\"\nBare=plain\n[Old]\nk=v\n");
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "Paris"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Beta", "Town", "Nice"}).status, 0);
  EXPECT_NE(Zdrel({"load", "--help"}).out.find("merged"), std::string::npos);
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "--raw" : "ISO times");
    const std::vector<std::string> dump =
        raw ? std::vector<std::string>{"--json", "--raw", "dump"} : std::vector<std::string>{"--json", "dump"};
    const Ran saved = Zdrel(dump);
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::ofstream(directory_ + "/saved.json", std::ios::trunc) << saved.out;
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"register", "Gamma"}, {"set", "Gamma", "City", "Oslo"}, {"set", "Alpha", "City", "Rome"},
          {"set", "Alpha", "New", "1"}, {"unregister", "Beta"}, {"unset", "Alpha", "Blank"}, {"remove", "Old"}}) {
      ASSERT_EQ(Zdrel(change).status, 0) << change[0];
    }
    ASSERT_EQ(Zdrel({"load", directory_ + "/saved.json"}).status, 0);
    const Ran merged = Zdrel(dump);
    EXPECT_NE(merged.out.find("Gamma"), std::string::npos) << "a plain load merges";
    EXPECT_NE(merged.out, saved.out);
    const Ran restored = Zdrel({"load", "--replace", directory_ + "/saved.json"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Zdrel(dump).out, saved.out);
    EXPECT_EQ(Zdrel({"check"}).status, 0) << Zdrel({"check"}).out;
  }
}

// load reads a file that is no regular file (a FIFO nobody writes, a
// device) not at all, and standard input with the bound of the largest
// profile: each is refused at once, and the profile is as it was.
TEST_F(ToolTest, LoadRefusesWhatIsNoDocumentAtOnce) {
  WriteProfile("[Products]\nAlpha=1\n");
  const std::string fifo = directory_ + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(file);
    const Ran ran = ZdrelGuarded({"load", file});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("no regular file"), std::string::npos) << ran.err;
  }
  const std::string tool = ZDREL_TOOL;
  EXPECT_EQ(WEXITSTATUS(std::system((tool + " load - </dev/zero 2>" + ShellQuoted(directory_ + "/err")).c_str())), 1);
  std::ifstream err(directory_ + "/err");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()).find("64 MiB"),
            std::string::npos);
  EXPECT_EQ(ProfileBytes(), "[Products]\nAlpha=1\n");
}

// A profile that cannot be read must not look empty, and a write refused
// for it must leave nothing behind: no lock file beside it, no directory
// made for a dangling link's target.
TEST_F(ToolTest, UnreadableProfilesAreRefused) {
  const std::string fifo = directory_ + "/fifo.ini";
  const std::string folder = directory_ + "/folder.ini";
  const std::string dangling = directory_ + "/dangling.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink((directory_ + "/gone/zandurel.ini").c_str(), dangling.c_str()), 0);
  // Past the library's limit by one byte (sparse, so it costs no disk).
  const std::string huge = directory_ + "/huge.ini";
  std::ofstream(huge) << "[Products]\r\n";
  ASSERT_EQ(truncate(huge.c_str(), (off_t{64} << 20) + 1), 0);
  const struct {
    std::string profile;
    const char* reason;
  } profiles[] = {{fifo, "no regular file"},
                  {folder, "a directory"},
                  {dangling, "a link to nothing"},
                  {huge, "larger than the 64 MiB a profile may hold"}};
  const std::vector<std::vector<std::string>> commands = {
      {"products"}, {"check"}, {"dump"}, {"get", "Alpha", "City"}, {"newest", "City"}, {"watch", "City"},
      {"register", "Alpha"}, {"set", "Alpha", "City", "Paris"}, {"unset", "Alpha", "City"}, {"remove", "Alpha"}};
  for (const auto& profile : profiles) {
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> arguments = {"--profile", profile.profile};
      arguments.insert(arguments.end(), command.begin(), command.end());
      SCOPED_TRACE(profile.profile + " " + command[0]);
      const Ran ran = ZdrelGuarded(arguments);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_NE(ran.err.find("cannot be read: " + profile.profile + ": "), std::string::npos) << ran.err;
      EXPECT_NE(ran.err.find(profile.reason), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(profile.profile + ".lock"));
      EXPECT_FALSE(fs::exists(directory_ + "/gone"));
    }
  }
  // The same for the profile found through the environment.
  ASSERT_EQ(mkfifo((directory_ + "/zandurel.ini").c_str(), 0600), 0);
  EXPECT_EQ(ZdrelGuarded({"products"}).status, 1);
  EXPECT_FALSE(fs::exists(directory_ + "/zandurel.ini.lock"));
}

// The tool run as the user uid (itself when uid is its own) with the
// environment given: the variables of this process with those set ("" for
// a value unsets it).
Ran ZdrelAs(uid_t uid, const std::vector<std::pair<std::string, std::string>>& variables,
            const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : variables) replaced = replaced || text.rfind(name + "=", 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [name, value] : variables) {
    if (!value.empty()) environment.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string tool = ZDREL_TOOL;
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv = {tool.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                             setresuid(uid, uid, uid) != 0)) {
      _exit(125);
    }
    execve(tool.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return Finish(child, out[0], err[0]);
}

// Every failure names the file and the reason (the system's error text, or
// the rule that refused it), in one line and, with --json, as an error
// object a script reads without parsing English; and the refused call
// leaves the profile as it was. Run as an unprivileged user, who is
// refused what root would be let through: nobody, when the tests run as
// root, whose home in the password database is not there.
TEST_F(ToolTest, FailuresSayWhatAndWhy) {
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  const uid_t runner = root && nobody != nullptr ? nobody->pw_uid : geteuid();
  if (root && nobody == nullptr) GTEST_SKIP() << "no user nobody to run the tool as";
  // A build tree inside a directory only root may enter (a tarball unpacked
  // under a private temporary directory) keeps the tool from nobody.
  if (root && ZdrelAs(runner, {}, {"--version"}).status != 0) {
    GTEST_SKIP() << "nobody cannot run the tool where it was built; these rows need another user";
  }
  ASSERT_EQ(chown(directory_.c_str(), runner, static_cast<gid_t>(-1)), 0);
  const std::string profile = directory_ + "/zandurel.ini";
  const std::string lock = profile + ".lock";
  const std::string original = "[Products]\r\nAlpha=1\r\n";
  const auto fresh_profile = [&](mode_t mode, uid_t owner) {
    fs::remove(lock);
    WriteProfile(original);
    ASSERT_EQ(chown(profile.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(profile.c_str(), mode), 0);
  };
  // Another program holds the lock between processes and does not let go:
  // a classic record lock, as a stuck writer of any kind would hold it.
  int held = -1;
  const auto hold_lock = [&] {
    fresh_profile(0644, runner);
    ASSERT_EQ(ZdrelAs(runner, {}, {"register", "Alpha"}).status, 0);  // the lock file, as a writer makes it
    held = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_SETLK, &whole), 0);
  };
  const std::string sticky = directory_ + "/shared";
  const auto planted_link = [&] {
    fresh_profile(0644, runner);
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(symlink(profile.c_str(), (sticky + "/zandurel.ini").c_str()), 0);
    ASSERT_EQ(lchown((sticky + "/zandurel.ini").c_str(), runner + 1, static_cast<gid_t>(-1)), 0);
  };
  using Variables = std::vector<std::pair<std::string, std::string>>;
  const Variables no_location = {{"ZDREL_PROFILE_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""}};
  const Variables home_root = {{"ZDREL_PROFILE_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/"}};
  const Variables relative_config = {{"ZDREL_PROFILE_DIR", ""}, {"XDG_CONFIG_HOME", "relative"}, {"HOME", "/"}};
  const struct {
    const char* name;
    std::function<void()> setup;
    bool needs_root;  // another user's file or link; a runner whose home is missing
    uid_t as;
    Variables variables;
    std::vector<std::string> arguments;
    std::vector<std::string> err_parts;
    std::string kind;  // the error object's, with --json
    std::string path;  // and its path
  } rows[] = {
      {"a read-only profile", [&] { fresh_profile(0444, runner); }, false, runner, {}, {"set", "Alpha", "City", "Paris"},
       {"cannot write " + profile + ": Permission denied", "mode 0444"}, "system", profile},
      {"a directory that cannot be written, no lock file yet",
       [&] { fresh_profile(0644, runner); chmod(directory_.c_str(), 0555); }, false, runner, {},
       {"set", "Alpha", "City", "Paris"}, {"cannot take the lock file " + lock + ": Permission denied", "mode 0555"},
       "system", lock},
      {"another user's file", [&] { fresh_profile(0644, 0); }, true, runner, {}, {"set", "Alpha", "City", "Paris"},
       {"cannot write " + profile + ": Permission denied", "owner root"}, "system", profile},
      {"another user's profile of mode 0600, read", [&] { fresh_profile(0600, 0); }, true, runner, {}, {"products"},
       {"it cannot be opened for reading: Permission denied"}, "unreadable-profile", profile},
      {"no HOME, and the password database's home missing", [] {}, true, runner, no_location, {"register", "Alpha"},
       {"cannot make the directory /nonexistent/.config: No such file or directory", "HOME is not set"}, "system",
       "/nonexistent/.config"},
      {"HOME=/", [] {}, false, runner, home_root, {"register", "Alpha"},
       {"cannot make the directory /.config: Permission denied", "comes from HOME=/"}, "system", "/.config"},
      {"a relative XDG_CONFIG_HOME", [] {}, false, runner, relative_config, {"register", "Alpha"},
       {"/.config: Permission denied", "XDG_CONFIG_HOME=relative is passed over"}, "system", "/.config"},
      {"a value past the limit", [&] { fresh_profile(0644, runner); }, false, runner, {},
       {"set", "Alpha", "City", std::string(241, 'v')}, {"at most 240 characters"}, "refused", ""},
      {"a link the link rule does not follow", planted_link, true, geteuid(), {},
       {"--profile", sticky + "/zandurel.ini", "products"},
       {"cannot follow the link " + sticky + "/zandurel.ini: a link in a directory anyone may write"}, "link-rule",
       sticky + "/zandurel.ini"},
      // A stuck writer: not "not enrolled", and not an empty profile.
      {"a lock held past the wait, for a read", hold_lock, false, runner, {}, {"get", "Alpha", "City"},
       {"cannot take the lock file " + lock + ": another program has held the lock for more than the 5 s"},
       "lock-busy", lock},
      {"a lock held past the wait, for a listing", hold_lock, false, runner, {}, {"products"},
       {"more than the 5 s"}, "lock-busy", lock},
      {"a lock held past the wait, for a write", hold_lock, false, runner, {}, {"set", "Alpha", "City", "Paris"},
       {"more than the 5 s"}, "lock-busy", lock},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && !root) continue;
    if (row.variables == no_location && fs::exists("/nonexistent")) continue;
    for (const bool json_output : {false, true}) {
      // A held lock costs its wait: the text once, the JSON once is enough.
      if (json_output && row.kind == "lock-busy" && row.arguments[0] != "products") continue;
      row.setup();
      const std::string before = fs::exists(profile) ? ProfileBytes() : "";
      std::vector<std::string> arguments = row.arguments;
      if (json_output) arguments.insert(arguments.begin(), "--json");
      const Ran ran = ZdrelAs(row.as, row.variables, arguments);
      EXPECT_EQ(ran.status, 1) << ran.err;
      if (json_output) {
        EXPECT_EQ(ran.err, "");
        const json shown = json::parse(ran.out, nullptr, false);
        const json error = shown.is_object() && shown.contains("error") ? shown["error"] : json::object();
        EXPECT_EQ(error.value("kind", ""), row.kind) << ran.out;
        EXPECT_EQ(error.value("path", "-"), row.path) << ran.out;
        EXPECT_NE(error.value("message", "").find(row.err_parts[0]), std::string::npos) << ran.out;
        if (row.err_parts[0].find("Permission denied") != std::string::npos) {
          EXPECT_EQ(error.value("errno", ""), "EACCES") << ran.out;
        }
      } else {
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << "one line: " << ran.err;
        for (const std::string& part : row.err_parts) EXPECT_NE(ran.err.find(part), std::string::npos) << ran.err;
      }
      EXPECT_EQ(fs::exists(profile) ? ProfileBytes() : "", before) << "a refused call changes nothing";
      chmod(directory_.c_str(), 0700);
      if (held >= 0) close(held);
      held = -1;
      std::error_code ignored;
      fs::remove_all(sticky, ignored);
    }
  }
  EXPECT_FALSE(fs::exists("/.config/zandurel.ini"));
}

// While the profile's name swaps between a file and a FIFO, every start of
// a reading command ends: what the tool looked at and what it then opens
// may differ, and a FIFO opened for reading waits for a writer that never
// comes. Each run only has to end; what it then reads is the library's.
TEST_F(ToolTest, AFifoSwappedInHangsNoStart) {
  const std::string profile = directory_ + "/zandurel.ini";
  const std::string regular = directory_ + "/regular";
  const std::string fifo = directory_ + "/fifo";
  std::ofstream(regular) << "[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris\r\n";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const std::string next = directory_ + "/next";
    for (bool to_fifo = true; swapping; to_fifo = !to_fifo) {
      if (link((to_fifo ? fifo : regular).c_str(), next.c_str()) == 0) rename(next.c_str(), profile.c_str());
    }
  });
  const std::vector<std::vector<std::string>> commands = {
      {"products"}, {"get", "Alpha", "City"}, {"newest", "City"}, {"dump"}, {"check"}};
  bool hung = false;
  for (size_t run = 0; run < 300 && !hung; ++run) {
    const std::vector<std::string>& command = commands[run % commands.size()];
    hung = ZdrelGuarded(command).status == kKilledByGuard;
    EXPECT_FALSE(hung) << command[0] << " hung at start, run " << run;
  }
  swapping = false;
  swapper.join();
}

// A record without a timestamp shows none, not 1970; newest gives the
// value and its timestamp from one version of the profile.
TEST_F(ToolTest, AMissingTimestampShowsAsNone) {
  WriteProfile("[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris\r\n");
  EXPECT_EQ(Zdrel({"get", "Alpha", "City"}).out, "Paris  (written at no recorded time by Alpha)\n");
  EXPECT_EQ(Zdrel({"newest", "City"}).out, "Paris  (written at no recorded time by Alpha)\n");
  const json got = json::parse(Zdrel({"--json", "get", "Alpha", "City"}).out);
  EXPECT_TRUE(got["timestamp"].is_null()) << got;
  EXPECT_TRUE(json::parse(Zdrel({"--json", "--raw", "newest", "City"}).out)["timestamp"].is_null());
}

// newest reads its value and the writer's timestamp from one version of
// the profile: while another process withdraws and enrols the writer over
// and over, every answer still carries the timestamp of its value.
TEST_F(ToolTest, NewestValueAndTimestampFromOneVersion) {
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  ASSERT_EQ(Zdrel({"register", "Beta"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "Paris"}).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // Beta's value the newer by a second
  ASSERT_EQ(Zdrel({"set", "Beta", "City", "Lisbon"}).status, 0);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      Zdrel({"unregister", "Beta"});
      Zdrel({"register", "Beta"});
    }
  });
  int answers = 0;
  for (int i = 0; i < 200; ++i) {
    const Ran ran = Zdrel({"--json", "--raw", "newest", "City"});
    if (ran.status != 0) continue;
    const json found = json::parse(ran.out);
    ++answers;
    EXPECT_TRUE(found["timestamp"].is_number() && found["timestamp"].get<uint32_t>() > 0) << found;
  }
  done = true;
  churn.join();
  EXPECT_GT(answers, 0);
}

// Key lists as long as the library's first list area and its doublings,
// give or take a byte: a list cut at exactly its buffer's size loses no key.
TEST_F(ToolTest, DumpListsEveryKeyAtListBoundaries) {
  for (size_t boundary : {256u, 512u, 4096u}) {
    for (size_t length = boundary - 3; length <= boundary + 2; ++length) {
      // Names of ten bytes with their zero bytes, and one to make up the length.
      std::string profile = "[Products]\r\nAlpha=1\r\n[Alpha]\r\n";
      std::vector<std::string> keys;
      size_t listed = 0;
      while (length - listed > 20) {
        keys.push_back("K" + std::string(8 - std::to_string(keys.size()).size(), '0') + std::to_string(keys.size()));
        listed += keys.back().size() + 1;
      }
      keys.push_back("L" + std::string(length - listed - 2, 'x'));
      for (const std::string& key : keys) profile += key + "=v\r\n";
      WriteProfile(profile);
      SCOPED_TRACE(length);
      const Ran ran = Zdrel({"--json", "dump"});
      ASSERT_EQ(ran.status, 0) << ran.err;
      const json dump = json::parse(ran.out);
      std::vector<std::string> shown;
      for (const json& entry : dump[0]["entries"]) shown.push_back(entry["key"]);
      EXPECT_EQ(shown, keys);
    }
  }
}

// The profile of a Wine prefix, named or taken from WINEPREFIX.
TEST_F(ToolTest, AWinePrefixsProfile) {
  const std::string prefix = directory_ + "/prefix";
  fs::create_directories(prefix + "/drive_c/windows");
  std::ofstream(prefix + "/drive_c/windows/zandurel.ini", std::ios::binary)
      << "[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris[1700000000]\r\n";
  EXPECT_EQ(Zdrel({"--wine-prefix", prefix, "--raw", "get", "Alpha", "City"}).out, "Paris  (written 1700000000 by Alpha)\n");
  setenv("WINEPREFIX", prefix.c_str(), 1);
  const Ran by_default = Zdrel({"--wine-prefix", "--raw", "get", "Alpha", "City"});
  unsetenv("WINEPREFIX");
  EXPECT_EQ(by_default.out, "Paris  (written 1700000000 by Alpha)\n") << by_default.err;
  // A prefix without its Windows directory (no wineboot yet) is a missing
  // directory as any other named one: a write makes nothing either.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"products"}, std::vector<std::string>{"register", "Alpha"}}) {
    std::vector<std::string> arguments = {"--wine-prefix", directory_};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const Ran missing = Zdrel(arguments);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot use the directory " + directory_ + "/drive_c/windows: No such file"),
              std::string::npos)
        << missing.err;
  }
  EXPECT_FALSE(fs::exists(directory_ + "/drive_c"));
  EXPECT_FALSE(fs::exists(directory_ + "/zandurel.ini"));
}

// An interactive bash on a terminal of its own, typed into as a user types:
// readline, not the test, decides what the completion is handed and what TAB
// leaves on the line. Keys are typed only once the prompt shows that
// readline reads again; the prompts are numbered, so that one readline
// redraws is not taken for the next. The time limit only keeps a hanging
// shell from hanging the test.
class Terminal {
 public:
  explicit Terminal(const std::string& directory) {
    winsize size = {};
    size.ws_row = 50;
    size.ws_col = 1000;  // no line wraps, so readline redraws none
    shell_ = forkpty(&master_, nullptr, nullptr, &size);
    if (shell_ == 0) {
      if (chdir(directory.c_str()) == 0) {
        execlp("env", "env", "HISTFILE=", "INPUTRC=/dev/null", "TERM=dumb", "PS1=<ready $((++prompts))> ",
               "PS2=<continued> ", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Types keys at the next prompt and waits for the one after: false when
  // none comes, or a continuation prompt does (a quote left open).
  bool Type(const std::string& keys) {
    if (shell_ <= 0 || (prompts_seen_ == 0 && !AwaitPrompt())) return false;
    for (size_t written = 0; written < keys.size();) {
      const ssize_t done = write(master_, keys.data() + written, keys.size() - written);
      if (done <= 0) return false;
      written += static_cast<size_t>(done);
    }
    return AwaitPrompt();
  }
  const std::string& transcript() const { return transcript_; }

 private:
  bool AwaitPrompt() {
    const std::string prompt = "<ready " + std::to_string(prompts_seen_ + 1) + ">";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      const size_t found = transcript_.find(prompt, searched_);
      if (found != std::string::npos) {
        searched_ = found + prompt.size();
        ++prompts_seen_;
        return true;
      }
      if (transcript_.find("<continued>", searched_) != std::string::npos) return false;
      pollfd ready = {master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got <= 0) return false;
      transcript_.append(chunk, static_cast<size_t>(got));
    }
    return false;
  }
  pid_t shell_ = -1;
  int master_ = -1;
  std::string transcript_;
  size_t searched_ = 0;
  int prompts_seen_ = 0;
};

// The lines of a file, none when there is none.
std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Names as a completion reply is checked to read back: "1:" and the name,
// one word.
std::vector<std::string> ReadBackAs(std::vector<std::string> names) {
  for (std::string& name : names) name = "1:" + name;
  std::sort(names.begin(), names.end());
  return names;
}

class CompletionTest : public ToolTest {
 protected:
  // What TAB offers after "zdrel " and the text typed, in bash on a
  // terminal: each reply read back as the shell reads a word on the line,
  // as "N:words" (N the words it makes), sorted, after a line "ran at TAB"
  // if the marker file a hostile name would make was there before.
  std::vector<std::string> Offered(const std::string& typed) const {
    Terminal terminal(directory_);
    fs::remove(directory_ + "/offered");
    // TAB, then ^A ^K: the line emptied, so that Enter runs nothing.
    const bool typed_in = terminal.Type(BashSetup() + kReadBack) && terminal.Type("zdrel " + typed + "\t\x01\x0b\r");
    EXPECT_TRUE(typed_in) << terminal.transcript();
    std::vector<std::string> offered = LinesOf(directory_ + "/offered");
    std::sort(offered.begin() + (!offered.empty() && offered[0] == "ran at TAB"), offered.end());
    return offered;
  }
  // The words bash passes on when the text is typed after "zdrel ", TAB is
  // pressed and then Enter.
  std::vector<std::string> Entered(const std::string& typed) const {
    Terminal terminal(directory_);
    fs::remove(directory_ + "/entered");
    // TAB, then ^A and "entered " before the line, then Enter.
    const bool typed_in = terminal.Type(BashSetup() + "\r") && terminal.Type("zdrel " + typed + "\t\x01" "entered \r");
    EXPECT_TRUE(typed_in) << terminal.transcript();
    return LinesOf(directory_ + "/entered");
  }
  // Whether a hostile name ran its command, at TAB or when its reply was
  // read back; the marker is removed for the next case.
  bool SomethingRan() const {
    std::error_code ignored;
    return fs::remove(directory_ + "/ran", ignored);
  }

 private:
  // The completion loaded, the tool on the PATH, and entered, which writes
  // the words of the line it begins.
  static std::string BashSetup() {
    const std::string tool_directory = fs::path(ZDREL_TOOL).parent_path();
    return "source " + ShellQuoted(ZDREL_COMPLETION) + "; PATH=" + ShellQuoted(tool_directory) + ":$PATH; "
           "entered() { printf '%s\\n' \"$@\" >entered; }; ";
  }
  // The completion wrapped to write each reply read back as the shell reads
  // a word on the line: what the reply reads as where it replaces a whole
  // word (the word completed was empty or a plain start of a name).
  static constexpr const char* kReadBack =
      "_zdrel_pressed() { _zdrel \"$@\"; local reply words; { if [[ -e ran ]]; then echo 'ran at TAB'; fi; "
      "for reply in \"${COMPREPLY[@]}\"; do eval \"words=($reply)\"; "
      "printf '%s:%s\\n' \"${#words[@]}\" \"${words[*]}\"; done; } >offered; }; "
      "complete -F _zdrel_pressed zdrel\r";
};

TEST_F(CompletionTest, OffersCommandsOptionsAndNames) {
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  ASSERT_EQ(Zdrel({"register", "Beta"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "Paris"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Alpha", "Cite", "Lyon"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Beta", "Town", "Nice"}).status, 0);
  const std::string other = directory_ + "/other";
  fs::create_directory(other);
  std::ofstream(other + "/zandurel.ini") << "[Products]\nGamma=1\n[Gamma]\nHour=x\n";
  const struct {
    std::string typed;  // after "zdrel "; TAB completes its last word
    std::vector<std::string> offered;
  } cases[] = {
      {"", {"products", "register", "unregister", "set", "get", "newest", "dump", "check", "watch", "unset", "remove", "copy", "load", "path"}},
      {"--pro", {"--profile", "--profile-dir"}},
      {"--json --ver", {"--version"}},
      {"get ", {"Alpha", "Beta"}},
      {"unregister B", {"Beta"}},
      {"get Alpha C", {"Cite", "City"}},
      {"set --number 5 Alpha ", {"Cite", "City"}},
      // A flag of one command takes no value, though another's option of
      // that name does: the word after it is still an argument.
      {"get --number Alpha C", {"Cite", "City"}},
      {"get --value ", {"Alpha", "Beta"}},
      {"--codepage cp125", {"cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1257"}},
      {"set --date ", {}},
      {"newest ", {"Cite", "City", "Town"}},
      {"watch T", {"Town"}},
      {"--profile-dir " + other + " get ", {"Gamma"}},
      {"--profile-dir " + other + " newest ", {"Hour"}},
      {"--profile-dir=" + other + " get ", {"Gamma"}},
      {"--profile " + ShellQuoted(other + "/zandurel.ini") + " get ", {"Gamma"}},
      {"get --", {"--number", "--date", "--value", "--help"}},
      {"dump ", {}},
      // Every command that takes a product or a key is offered the names.
      {"unset ", {"Alpha", "Beta"}},
      {"unset Alpha Ci", {"Cite", "City"}},
      {"remove B", {"Beta"}},
      {"copy Alpha ", {"Alpha", "Beta"}},
      {"load zandurel.ini.l", {"zandurel.ini.lock"}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.typed);
    EXPECT_EQ(Offered(step.typed), ReadBackAs(step.offered));
  }
}

// Names as anyone who may write a profile can choose them: each must come
// back from TAB as the one word that names it to the tool, and none may run,
// glob, expand or split, at TAB or when the line is read.
TEST_F(CompletionTest, OffersHostileNamesAsTheyAre) {
  const struct {
    std::string in_profile;
    std::string word;  // as the tool reads it: a backslash doubled, a tab as \x09
  } names[] = {
      {"$(touch ran)", "$(touch ran)"},
      {"`touch ran`", "`touch ran`"},
      {"x;touch ran", "x;touch ran"},
      {"*", "*"},
      {"/*/*/*/*/*/*", "/*/*/*/*/*/*"},
      {"{a,b}", "{a,b}"},
      {"~", "~"},
      {"a\\b", "a\\\\b"},
      {"two  blanks", "two  blanks"},
      {"it's", "it's"},
      {"say \"hi\"", "say \"hi\""},
      {"tab\there", "tab\\x09here"},
      {"hi!", "hi!"},
      {"host:port", "host:port"},
  };
  // Product Alpha holds every name as a key; each name is also a product
  // whose one key is its own name.
  std::string products = "[Products]\r\nAlpha=1\r\n";
  std::string sections = "[Alpha]\r\n";
  std::vector<std::string> words;
  for (const auto& name : names) {
    products += name.in_profile + "=1\r\n";
    sections += name.in_profile + "=v\r\n";
    words.push_back(name.word);
  }
  for (const auto& name : names) sections += "[" + name.in_profile + "]\r\n" + name.in_profile + "=v\r\n";
  WriteProfile(products + sections);
  std::vector<std::string> products_offered = words;
  products_offered.push_back("Alpha");

  const struct {
    std::string typed;
    std::vector<std::string> offered;
  } cases[] = {{"get ", products_offered}, {"get Alpha ", words}, {"newest ", words}};
  for (const auto& step : cases) {
    SCOPED_TRACE(step.typed);
    EXPECT_EQ(Offered(step.typed), ReadBackAs(step.offered));
    EXPECT_FALSE(SomethingRan());
  }
  // The product typed, quoted: its own key, found through its own section.
  for (const auto& name : names) {
    SCOPED_TRACE(name.word);
    EXPECT_EQ(Offered("get " + ShellQuoted(name.word) + " "), ReadBackAs({name.word}));
    EXPECT_FALSE(SomethingRan());
  }
}

// A product of thousands of keys: TAB offers a screen's worth of the names
// that begin with what is typed, and a list cut short keeps the start all
// of them share, so that readline puts no more of a name on the line than
// every match has.
TEST_F(CompletionTest, OffersAScreensWorthOfManyNames) {
  std::string profile = "[Products]\r\nP=1\r\n[P]\r\n";
  for (int i = 0; i < 5000; ++i) profile += "name" + std::to_string(10000 + i) + "=v\r\n";
  WriteProfile(profile + "nam=v\r\n");
  const struct {
    std::string typed;
    size_t offered;
    std::string shared;  // the start every reply shares
  } cases[] = {
      {"get P ", 200, "nam"},
      {"get P name1", 200, "name1"},
      {"get P name1499", 10, "name1499"},
      {"get P nam", 200, "nam"},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.typed);
    const std::vector<std::string> offered = Offered(step.typed);
    ASSERT_EQ(offered.size(), step.offered);
    size_t shared = offered.front().size();
    for (const std::string& reply : offered) {
      shared = std::min(shared, static_cast<size_t>(std::mismatch(reply.begin(), reply.end(), offered.front().begin(),
                                                                  offered.front().end()).first - reply.begin()));
    }
    EXPECT_EQ(offered.front().substr(0, shared), "1:" + step.shared);
  }
}

// A word partly typed, its quoting begun: TAB finishes it in that quoting,
// readline closes the quote, and Enter passes the name on as it is.
TEST_F(CompletionTest, FinishesAPartlyQuotedWord) {
  WriteProfile(
      "[Products]\r\nit's=1\r\nsay \"hi\"=1\r\n$(touch ran)=1\r\n`touch ran`=1\r\nx;touch ran=1\r\n"
      "/*/*/*/*/*/*=1\r\ntwo  blanks=1\r\nhi!=1\r\na\\b=1\r\n{a,b}=1\r\nhost:port=1\r\nAlpha=1\r\n"
      "[Alpha]\r\ntab\there=v\r\n");
  std::ofstream(directory_ + "/my profile.ini") << "[Products]\r\n";
  const struct {
    std::string typed;  // after "zdrel "
    std::vector<std::string> entered;
  } cases[] = {
      {"get 'it", {"zdrel", "get", "it's"}},
      {"get it\\'", {"zdrel", "get", "it's"}},
      {"get 'it'\\''", {"zdrel", "get", "it's"}},
      {"get $'it\\'", {"zdrel", "get", "it's"}},
      {"get \"say \\\"", {"zdrel", "get", "say \"hi\""}},
      {"get '$(", {"zdrel", "get", "$(touch ran)"}},
      {"get \\$\\(", {"zdrel", "get", "$(touch ran)"}},
      {"get \"\\$(", {"zdrel", "get", "$(touch ran)"}},
      {"get \"\\`", {"zdrel", "get", "`touch ran`"}},
      {"get x\\;", {"zdrel", "get", "x;touch ran"}},
      {"get \"x;", {"zdrel", "get", "x;touch ran"}},
      {"get '/*/", {"zdrel", "get", "/*/*/*/*/*/*"}},
      {"get two\\ ", {"zdrel", "get", "two  blanks"}},
      {"get \"hi", {"zdrel", "get", "hi!"}},
      {"get 'a\\", {"zdrel", "get", "a\\\\b"}},
      {"get \"a\\\\", {"zdrel", "get", "a\\\\b"}},
      {"get $'a\\\\", {"zdrel", "get", "a\\\\b"}},
      {"get \\{", {"zdrel", "get", "{a,b}"}},
      {"get host:p", {"zdrel", "get", "host:port"}},  // readline's part begins after ":"
      {"get Alpha \"ta", {"zdrel", "get", "Alpha", "tab\\x09here"}},
      {"--profile my", {"zdrel", "--profile", "my profile.ini"}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.typed);
    EXPECT_EQ(Entered(step.typed), step.entered);
    EXPECT_FALSE(SomethingRan());
  }
}

// Help reads as git's does: a usage line, a sentence, the arguments and
// options in a plain list, and an example a command; none of CLI11's own
// rendering of how options relate.
TEST_F(ToolTest, HelpDescribesEveryCommand) {
  const Ran help = Zdrel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: zdrel [--profile <file> | --profile-dir <dir> | --wine-prefix[=<dir>]]", 0), 0u)
      << help.out;
  for (const char* command : {"products", "register", "unregister", "set", "get", "newest", "dump", "check", "watch",
                              "unset", "remove", "copy", "load", "path"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(help.out.find(std::string("\n    ") + command + " "), std::string::npos) << "listed";
    const Ran command_help = Zdrel({command, "--help"});
    EXPECT_EQ(command_help.status, 0);
    EXPECT_EQ(command_help.out.rfind(std::string("usage: zdrel ") + command, 0), 0u) << command_help.out;
    EXPECT_NE(command_help.out.find(std::string("Example:\n    zdrel ")), std::string::npos) << command_help.out;
    EXPECT_NE(command_help.out.find("\\xHH"), std::string::npos) << "the escapes are explained";
  }
  EXPECT_EQ(help.out.find("__complete"), std::string::npos) << "the completion's own command is not for people";
  for (const std::vector<std::string>& asked : {std::vector<std::string>{"--help"}, {"set", "--help"}}) {
    const std::string out = Zdrel(asked).out;
    for (const char* noise : {"Excludes", "DIR:DIR", "TEXT", "REQUIRED", "Print this help message"}) {
      EXPECT_EQ(out.find(noise), std::string::npos) << noise << " in\n" << out;
    }
  }
}

TEST_F(ToolTest, JsonOutputParsesBack) {
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  ASSERT_EQ(Zdrel({"register", "Beta"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "Lisbon"}).status, 0);
  ASSERT_EQ(Zdrel({"unregister", "Beta"}).status, 0);

  const json products = json::parse(Zdrel({"--json", "products"}).out);
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0]["product"], "Alpha");
  EXPECT_EQ(products[1]["enrolled"], false);

  const json newest = json::parse(Zdrel({"--json", "--raw", "newest", "City"}).out);
  EXPECT_EQ(newest["value"], "Lisbon");
  EXPECT_EQ(newest["product"], "Alpha");
  EXPECT_TRUE(newest["timestamp"].is_number());
  const json stamped = json::parse(Zdrel({"--json", "get", "Alpha", "City"}).out);
  EXPECT_EQ(stamped["timestamp"].get<std::string>().back(), 'Z') << "ISO 8601 UTC";

  const json dump = json::parse(Zdrel({"--json", "dump"}).out);
  EXPECT_EQ(dump[0]["entries"][0]["key"], "City");
  EXPECT_EQ(dump[0]["entries"][0]["value"], "Lisbon");

  const json findings = json::parse(Zdrel({"--json", "check"}).out);
  EXPECT_TRUE(findings.is_array());

  // Errors too, so that a script never parses English: one object on
  // standard output, with a kind that stays, and the exit status as ever.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string kind;
    std::string path;
  } errors[] = {
      {{"--json", "frobnicate"}, 2, "usage", ""},
      {{"--json", "get", "Alpha", "Missing"}, 1, "no-value", ""},
      {{"--json", "get", "Beta", "City"}, 1, "not-enrolled", ""},
      {{"--json", "register", "a=b"}, 1, "refused", ""},
      {{"--json", "--profile", directory_ + "/typo.ini", "products"}, 1, "no-profile", directory_ + "/typo.ini"},
      {{"--json", "--profile", directory_, "products"}, 1, "unreadable-profile", directory_},
  };
  for (const auto& step : errors) {
    SCOPED_TRACE(step.arguments[1]);
    const Ran ran = Zdrel(step.arguments);
    EXPECT_EQ(ran.status, step.status);
    EXPECT_EQ(ran.err, "");
    const json shown = json::parse(ran.out, nullptr, false);
    const json error = shown.is_object() && shown.contains("error") ? shown["error"] : json::object();
    EXPECT_EQ(error.value("kind", ""), step.kind) << ran.out;
    EXPECT_EQ(error.value("path", "-"), step.path) << ran.out;
    EXPECT_FALSE(error.value("message", "").empty()) << ran.out;
  }
}

// The same thing looks the same everywhere: a value with its time of
// writing and its writer is one line in get, newest, watch and dump; a
// change that worked says nothing (as git config's), and with --json
// names the product as the profile holds it, not as typed.
TEST_F(ToolTest, OneFormForTheSameThing) {
  WriteProfile("[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris[1700000000]\r\n");
  const std::string form = "Paris  (written 2023-11-14T22:13:20Z by Alpha)\n";
  EXPECT_EQ(Zdrel({"get", "Alpha", "City"}).out, form);
  EXPECT_EQ(Zdrel({"get", "alpha", "City"}).out, form);
  EXPECT_EQ(Zdrel({"newest", "City"}).out, form);
  EXPECT_EQ(Zdrel({"dump"}).out, "[Alpha] enrolled\n  City = Paris  (written 2023-11-14T22:13:20Z)\n");
  int out = -1;
  int err = -1;
  const pid_t watcher = Start({"watch", "City"}, &out, &err);
  std::string seen;
  while (seen.find('\n') == std::string::npos) {
    char chunk[256];
    const ssize_t got = read(out, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  kill(watcher, SIGINT);
  Finish(watcher, out, err);
  EXPECT_EQ(seen, form);
  const struct {
    std::vector<std::string> arguments;
    std::string json_product;  // the product the JSON confirmation names, "" for none
  } changes[] = {
      {{"register", "alpha"}, "Alpha"},         {{"set", "alpha", "Town", "Lyon"}, "Alpha"},
      {{"register", "Beta"}, "Beta"},           {{"copy", "Alpha", "Beta"}, ""},
      {{"unset", "Beta", "Town"}, "Beta"},      {{"unregister", "BETA"}, "Beta"},
      {{"remove", "Beta"}, "Beta"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.arguments[0]);
    const Ran ran = Zdrel(change.arguments);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
  const json registered = json::parse(Zdrel({"--json", "register", "alpha"}).out);
  EXPECT_EQ(registered, json({{"product", "Alpha"}, {"enrolled", true}}));
  const json stored = json::parse(Zdrel({"--json", "--raw", "set", "alpha", "Town", "Nice"}).out);
  EXPECT_EQ(stored["product"], "Alpha");
  EXPECT_EQ(stored["value"], "Nice");
  EXPECT_TRUE(stored["timestamp"].is_number()) << stored;
}

// load - reads the document from standard input: a dump piped into it
// gives the same dump back, and a malformed one read there changes nothing.
TEST_F(ToolTest, LoadReadsStandardInput) {
  WriteProfile("[Products]\r\nAlpha=1\r\nOld=0\r\n[Alpha]\r\nCity=Paris[1700000000]\r\nBare=plain\r\n");
  const std::string fresh = directory_ + "/fresh";
  fs::create_directories(fresh);
  const std::string tool = ShellQuoted(ZDREL_TOOL);
  const Ran piped = Zdrel({"--json", "dump"});
  const std::string command = tool + " --json dump | " + tool + " --profile-dir " + ShellQuoted(fresh) + " load -";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Zdrel({"--profile-dir", fresh, "--json", "dump"}).out, piped.out);
  const std::string kept = ProfileBytes();
  const std::string malformed = "printf '[{\"product\": 5}]' | " + tool + " load - 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(malformed.c_str())), 1);
  EXPECT_EQ(ProfileBytes(), kept);
}

TEST_F(ToolTest, ACodePageRoundTrips) {
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  ASSERT_EQ(Zdrel({"--codepage", "cp1252", "set", "Alpha", "City", "Z\u00FCrich \u20AC"}).status, 0);
  EXPECT_EQ(Zdrel({"--bytes", "get", "Alpha", "City"}).out.rfind("Z\\xFCrich \\x80  (", 0), 0u) << "the profile holds cp1252";
  EXPECT_EQ(Zdrel({"--codepage", "cp1252", "get", "Alpha", "City"}).out.rfind("Z\u00FCrich \u20AC  (", 0), 0u);
  const Ran refused = Zdrel({"--codepage", "cp1252", "set", "Alpha", "City", "\u4E2D"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("code page"), std::string::npos);
}

// Text typed in the user's locale is stored in the profile's code page
// (cp1252 unless --codepage or ZDREL_CODEPAGE says otherwise), a character
// it lacks is refused with the profile untouched, --bytes stores bytes as
// they are, and check finds UTF-8 stored in a single-byte profile.
TEST_F(ToolTest, TextIsStoredInTheProfilesCodePage) {
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  struct Step {
    const char* locale;     // LC_ALL
    const char* code_page;  // ZDREL_CODEPAGE, null for unset
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err_part;
  };
  const Step steps[] = {
      {"C.UTF-8", nullptr, {"set", "Alpha", "City", "Z\u00FCrich"}, 0, "", ""},
      {"C.UTF-8", nullptr, {"--bytes", "get", "--value", "Alpha", "City"}, 0, "Z\\xFCrich\n", ""},
      {"C.UTF-8", nullptr, {"get", "--value", "Alpha", "City"}, 0, "Z\u00FCrich\n", ""},
      {"C.UTF-8", nullptr, {"set", "Alpha", "City", "\u4E2D"}, 1, "", "\"\u4E2D\" (U+4E2D)"},
      {"C.UTF-8", "latin1", {"set", "Alpha", "Price", "9 \u20AC"}, 1, "", "latin1 lacks: \"\u20AC\" (U+20AC)"},
      {"C.UTF-8", "latin1", {"--codepage", "cp1252", "set", "Alpha", "Price", "9 \u20AC"}, 0, "", ""},
      {"C.UTF-8", nullptr, {"--bytes", "get", "--value", "Alpha", "Price"}, 0, "9 \\x80\n", ""},
      // A terminal whose locale has no such character cannot type it, and
      // is shown the byte.
      {"C", nullptr, {"set", "Alpha", "City", "Z\u00FCrich"}, 1, "", "no character of the locale"},
      {"C", nullptr, {"get", "--value", "Alpha", "City"}, 0, "Z\\xFCrich\n", ""},
      {"C.UTF-8", nullptr, {"--bytes", "--codepage", "cp1252", "products"}, 2, "", "excludes"},
      {"C.UTF-8", nullptr, {"check"}, 0, "no problems found\n", ""},
      // Bytes as they are: UTF-8, as the tool stored it before it knew code pages.
      {"C.UTF-8", nullptr, {"--bytes", "set", "Alpha", "Town", "Z\u00FCrich"}, 0, "", ""},
      {"C.UTF-8", nullptr, {"--bytes", "get", "--value", "Alpha", "Town"}, 0, "Z\\xC3\\xBCrich\n", ""},
      {"C.UTF-8", nullptr, {"check"}, 1, "~\"Town\" in [Alpha] looks like UTF-8, and reads as \"Z\u00C3\u00BCrich\"", ""},
      {"C.UTF-8", nullptr, {"--codepage", "UTF-8", "check"}, 0, "no problems found\n", ""},
  };
  for (const Step& step : steps) {
    std::string command = step.locale;
    for (const std::string& argument : step.arguments) command += " " + argument;
    SCOPED_TRACE(command);
    setenv("LC_ALL", step.locale, 1);
    if (step.code_page != nullptr) {
      setenv("ZDREL_CODEPAGE", step.code_page, 1);
    } else {
      unsetenv("ZDREL_CODEPAGE");
    }
    const std::string before = ProfileBytes();
    const Ran ran = Zdrel(step.arguments);
    ExpectOutcome(ran, step.status, step.out, step.err_part);
    if (step.status != 0) EXPECT_EQ(ProfileBytes(), before);
  }
  unsetenv("ZDREL_CODEPAGE");
}

// A profile from a Windows machine, under any name.
TEST_F(ToolTest, AProfileFileOfAnyName) {
  const std::string copied = directory_ + "/ZANDUREL.INI";
  std::ofstream(copied, std::ios::binary) << "[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris[1700000000]\r\n";
  const Ran got = Zdrel({"--profile", copied, "--raw", "get", "Alpha", "City"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "Paris  (written 1700000000 by Alpha)\n");
  EXPECT_EQ(Zdrel({"--profile", copied, "set", "Alpha", "Town", "Lyon"}).status, 0);
  std::ifstream file(copied, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("Town=~~"), std::string::npos);
  EXPECT_FALSE(fs::exists(directory_ + "/zandurel.ini"));
}

TEST_F(ToolTest, CheckFindsEachKindOfProblem) {
  // An entry before the first header and one in a shadowed section are
  // read by nothing: said once, and put to no other check (a trailing
  // blank, a name too long).
  WriteProfile(
      "Before=v \r\n"
      "[Products]\r\n"
      "Alpha=1\r\n"
      "Ghost=1\r\n"
      "Bad]Name=1\r\n"
      "[Alpha]\r\n"
      "City\r\n"
      "City=Paris\r\n"
      "Town=Lyon \r\n"
      "Town=Nice\r\n"
      "Note=~~AAAA\r\n"
      "=orphan\r\n"
      "[Open\r\n"
      "[alpha]\r\n"
      "Other=1 \r\n" +
      std::string(256, 'k') + "=1\r\n"
      "[Stray]\r\n"
      "k=v\r\n");
  const Ran ran = Zdrel({"--json", "check"});
  EXPECT_EQ(ran.status, 1);
  std::vector<std::pair<size_t, std::string>> found;
  for (const json& finding : json::parse(ran.out)) found.emplace_back(finding["line"], finding["kind"]);
  const std::vector<std::pair<size_t, std::string>> expected = {
      {1, "outside-section"}, {5, "refused-name"},     {7, "no-equals"},
      {8, "shadowed-key"},    {9, "trailing-blank"}, {10, "shadowed-key"},    {11, "does-not-decode"},
      {12, "empty-key"},      {13, "unclosed-header"}, {14, "shadowed-section"}, {17, "unlisted-section"}};
  EXPECT_EQ(found, expected) << ran.out;
  const Ran text = Zdrel({"check"});
  EXPECT_NE(text.out.find("line 7: \"City\" has no \"=\""), std::string::npos) << text.out;

  WriteProfile("[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris\r\n");
  const Ran clean = Zdrel({"check"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "no problems found\n");
}

// check is quiet on every state the tool makes, one command after another
// (the faults it finds are the table above): a product registered with no
// value yet, withdrawn, removed, a section emptied, copied, loaded, restored.
TEST_F(ToolTest, CheckIsQuietOnWhatTheToolMakes) {
  const std::vector<std::vector<std::string>> steps = {
      {"register", "B"},
      {"register", "A"},
      {"set", "A", "City", "Paris "},
      {"set", "--number", "12.5", "A", "Income"},
      {"set", "--date", "1/2/3", "A", "Start"},
      {"copy", "A", "B"},
      {"unset", "B", "City"},
      {"unset", "B", "Income"},
      {"unset", "B", "Start"},
      {"unregister", "A"},
      {"register", "C"},
      {"remove", "C"},
      {"register", "C"},
      {"load", "dump.json"},
      {"load", "--replace", "dump.json"},
      {"remove", "B"},
  };
  for (const std::vector<std::string>& step : steps) {
    SCOPED_TRACE(step[0] + " " + step.back());
    if (step[0] == "load") std::ofstream(directory_ + "/dump.json", std::ios::trunc) << Zdrel({"--json", "dump"}).out;
    std::vector<std::string> arguments = step;
    if (step[0] == "load") arguments.back() = directory_ + "/dump.json";
    const Ran ran = Zdrel(arguments);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Ran check = Zdrel({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// watch sees writes another process makes, also after its directory was
// removed and made again, and ends cleanly on Ctrl-C.
TEST_F(ToolTest, WatchSeesWritesAndEndsOnInterrupt) {
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "first"}).status, 0);
  int out = -1;
  int err = -1;
  const pid_t watcher = Start({"watch", "City"}, &out, &err);
  ASSERT_GT(watcher, 0);
  std::string seen;
  const auto wait_for_lines = [&](size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<size_t>(std::count(seen.begin(), seen.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready = {out, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char chunk[512];
      const ssize_t got = read(out, chunk, sizeof chunk);
      if (got <= 0) break;
      seen.append(chunk, static_cast<size_t>(got));
    }
  };
  wait_for_lines(1);
  // One writer, so that each write is the newest whatever second it falls in.
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "second"}).status, 0);
  wait_for_lines(2);
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "third"}).status, 0);
  wait_for_lines(3);
  // Between changes it sleeps: a second of waiting costs it next to no
  // processor time (a spinning loop would take nearly all of it).
  const auto processor_ticks = [watcher] {
    std::ifstream stat_file("/proc/" + std::to_string(watcher) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // After the name in parentheses: the state, ten more fields, then the
    // user and system times in clock ticks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
  };
  const long ticks_before = processor_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(processor_ticks() - ticks_before, sysconf(_SC_CLK_TCK) / 4) << "watch spins while it waits";
  // The directory removed and made again: watch sees what is written then.
  fs::remove_all(directory_);
  wait_for_lines(4);
  fs::create_directory(directory_);
  ASSERT_EQ(Zdrel({"register", "Alpha"}).status, 0);
  ASSERT_EQ(Zdrel({"set", "Alpha", "City", "fourth"}).status, 0);
  wait_for_lines(5);
  kill(watcher, SIGINT);
  const Ran ended = Finish(watcher, out, err);
  seen += ended.out;
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "");
  // The same form as get's and newest's.
  EXPECT_NE(seen.find("first  (written 20"), std::string::npos) << seen;
  EXPECT_NE(seen.find("second  (written 20"), std::string::npos) << seen;
  EXPECT_NE(seen.find("third  (written 20"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" by Alpha)\n(no value)\nfourth  (written 20"), std::string::npos) << seen;
}

}  // namespace
}  // namespace zdrel::testing
