// The writes beyond one value: unset, remove and copy.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "zdrel_tool_test.h"

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

}  // namespace
}  // namespace zdrel::testing
