// The reads: get, newest and their one form of a value, and text in the
// profile's code page.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "zdrel_tool_test.h"

namespace zdrel::testing {
namespace {

using nlohmann::json;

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
    environment_.Set("LC_ALL", step.locale);
    environment_.Set("ZDREL_CODEPAGE", step.code_page);
    const std::string before = ProfileBytes();
    const Ran ran = Zdrel(step.arguments);
    ExpectOutcome(ran, step.status, step.out, step.err_part);
    if (step.status != 0) EXPECT_EQ(ProfileBytes(), before);
  }
}

}  // namespace
}  // namespace zdrel::testing
