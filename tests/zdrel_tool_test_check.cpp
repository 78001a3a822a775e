// check, the profile doctor.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "zdrel_tool_test.h"

namespace zdrel::testing {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace zdrel::testing
