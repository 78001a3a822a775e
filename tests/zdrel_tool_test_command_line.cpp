// The command line: every command and its exit status, the failures and
// their one line or JSON object, help, and JSON that parses back; and the
// manual page and docs/tool.md held to the command table.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "zdrel_tool_test.h"

extern char** environ;

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

// The commands and options as the built tool takes them, which it tells
// the completion from its command table: the commands people use (the
// completion's own left out), and the long options of each ("" for the
// tool's own), --help among them.
std::map<std::string, std::set<std::string>> CommandTable(
    const std::function<Ran(const std::vector<std::string>&)>& zdrel) {
  std::map<std::string, std::set<std::string>> table;
  const auto words = [&](const std::vector<std::string>& asked) {
    const Ran ran = zdrel(asked);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const json answer = json::parse(ran.out, nullptr, false);
    return answer.is_object() ? answer["words"].get<std::vector<std::string>>() : std::vector<std::string>();
  };
  for (const std::string& command : words({"--json", "__complete"})) {
    for (const std::string& option : words({"--json", "__complete", "--", "-", command})) table[command].insert(option);
  }
  for (const std::string& option : words({"--json", "__complete", "--", "-"})) table[""].insert(option);
  // The completion's own command is for no person, but the manual page
  // may say how the completion asks it.
  for (const std::string& option : words({"--json", "__complete", "--", "-", "__complete"})) {
    table["__complete"].insert(option);
  }
  return table;
}

// The long options written in text ("\-\-json" in the manual page).
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  static const std::regex option(R"((?:\\-|-){2}([a-z][a-z]*(?:(?:\\-|-)[a-z]+)*))");
  for (std::sregex_iterator at(text.begin(), text.end(), option), end; at != end; ++at) {
    options.insert("--" + std::regex_replace((*at)[1].str(), std::regex(R"(\\-)"), "-"));
  }
  return options;
}

// The manual page's items under COMMANDS, each as its command's name and
// the text of its item.
std::map<std::string, std::string> ManualCommands(const std::string& manual) {
  std::map<std::string, std::string> items;
  const size_t begin = manual.find("\n.SH COMMANDS\n");
  const size_t end = manual.find("\n.SH ", begin + 1);
  std::istringstream section(manual.substr(begin, end - begin));
  std::string line;
  std::string* item = nullptr;
  for (bool after_tp = false; std::getline(section, line);) {
    if (after_tp) {
      std::istringstream words(line);
      std::string macro;
      std::string name;
      words >> macro >> name;
      item = &items[name];
    }
    after_tp = line == ".TP";
    if (item != nullptr && !after_tp) *item += line + "\n";
  }
  return items;
}

// docs/tool.md's code spans that are the tool's command lines or options.
std::string GuideCode(const std::string& guide, std::set<std::string>* out_commands) {
  std::string code;
  static const std::regex span("`([^`]+)`");
  std::istringstream lines(guide);
  for (std::string line; std::getline(lines, line);) {
    // The commands are the first cell of each row of the table of commands.
    const bool row = line.rfind("| `", 0) == 0;
    const std::string first_cell = row ? line.substr(1, line.find('|', 1) - 1) : "";
    for (std::sregex_iterator at(line.begin(), line.end(), span), end; at != end; ++at) {
      const std::string text = (*at)[1].str();
      if (text.rfind("zdrel ", 0) == 0 || text.rfind("--", 0) == 0) code += text + "\n";
    }
    for (std::sregex_iterator at(first_cell.begin(), first_cell.end(), span), end; at != end; ++at) {
      out_commands->insert((*at)[1].str().substr(0, (*at)[1].str().find(' ')));
      code += (*at)[1].str() + "\n";
    }
  }
  return code;
}

std::set<std::string> AllOptions(const std::map<std::string, std::set<std::string>>& table) {
  std::set<std::string> options;
  for (const auto& [command, own] : table) options.insert(own.begin(), own.end());
  return options;
}

template <typename Map>
std::set<std::string> Keys(const Map& map, bool without_tool = true) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) {
    if (!without_tool || !key.empty()) keys.insert(key);
  }
  return keys;
}

// The manual page and docs/tool.md name every command and every option
// the tool takes, and none it does not: a command or an option added,
// renamed or dropped in the command table must be written up in both. In
// the manual page each command's item names its own options.
TEST_F(ToolTest, ManualAndGuideNameEveryCommandAndOption) {
  const std::map<std::string, std::set<std::string>> table = CommandTable(Zdrel);
  ASSERT_GT(table.size(), 10u);
  const std::string manual = ReadFile(ZDREL_MANUAL);
  const std::map<std::string, std::string> items = ManualCommands(manual);
  std::map<std::string, std::set<std::string>> listed = table;
  const std::set<std::string> completion_options = listed["__complete"];
  listed.erase("__complete");
  EXPECT_EQ(Keys(items), Keys(listed)) << "the commands under COMMANDS in zdrel.1";
  const std::set<std::string> options = AllOptions(listed);
  std::set<std::string> in_manual = OptionsIn(manual);
  for (const std::string& option : completion_options) {
    if (options.count(option) == 0) in_manual.erase(option);
  }
  EXPECT_EQ(in_manual, options) << "the options zdrel.1 names";
  for (const auto& [command, item] : items) {
    if (listed.count(command) == 0) continue;
    SCOPED_TRACE(command);
    std::set<std::string> own = listed.at(command);
    own.erase("--help");
    const std::set<std::string> named = OptionsIn(item);
    for (const std::string& option : own) EXPECT_EQ(named.count(option), 1u) << option << " in its item";
    for (const std::string& option : named) {
      EXPECT_TRUE(own.count(option) + table.at("").count(option) > 0) << option << " is no option of it";
    }
  }
  std::set<std::string> guide_commands;
  const std::string guide_code = GuideCode(ReadFile(ZDREL_TOOL_GUIDE), &guide_commands);
  EXPECT_EQ(guide_commands, Keys(listed)) << "the commands in docs/tool.md's table";
  EXPECT_EQ(OptionsIn(guide_code), options) << "the options docs/tool.md names";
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

}  // namespace
}  // namespace zdrel::testing
