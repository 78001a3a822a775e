// Where the profile lies: the location options and variables, path, a
// directory or profile the user named that is missing, and profiles that
// cannot be read.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "zdrel_tool_test.h"

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

// The profile of a Wine prefix, named or taken from WINEPREFIX.
TEST_F(ToolTest, AWinePrefixsProfile) {
  const std::string prefix = directory_ + "/prefix";
  fs::create_directories(prefix + "/drive_c/windows");
  std::ofstream(prefix + "/drive_c/windows/zandurel.ini", std::ios::binary)
      << "[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Paris[1700000000]\r\n";
  EXPECT_EQ(Zdrel({"--wine-prefix", prefix, "--raw", "get", "Alpha", "City"}).out, "Paris  (written 1700000000 by Alpha)\n");
  environment_.Set("WINEPREFIX", prefix.c_str());
  const Ran by_default = Zdrel({"--wine-prefix", "--raw", "get", "Alpha", "City"});
  environment_.Set("WINEPREFIX", nullptr);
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

}  // namespace
}  // namespace zdrel::testing
