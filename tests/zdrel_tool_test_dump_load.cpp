// dump, and load, which writes a dump --json back.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zdrel::testing
