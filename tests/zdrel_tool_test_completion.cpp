// The bash completion, typed into on a terminal of its own.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "zdrel_tool_test.h"

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

}  // namespace
}  // namespace zdrel::testing
