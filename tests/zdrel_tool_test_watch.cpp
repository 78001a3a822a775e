// watch, until interrupted.
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zdrel_tool_test.h"

namespace zdrel::testing {
namespace {

namespace fs = std::filesystem;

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
