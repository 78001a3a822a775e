// The tool's commands: what was asked, and running it.
#ifndef ZDREL_TOOLS_ZDREL_COMMANDS_H
#define ZDREL_TOOLS_ZDREL_COMMANDS_H

#include <string>

namespace zdrel::tool {

constexpr int kFound = 0;
constexpr int kNotFoundOrRefused = 1;
constexpr int kUsageError = 2;

enum class Command { kNone, kProducts, kRegister, kUnregister, kSet, kGet, kNewest, kDump, kCheck, kWatch };

struct Request {
  Command command = Command::kNone;
  std::string product;
  std::string key;
  std::string value;
  std::string number_text;  // set --number
  std::string date_text;    // set --date
  bool as_number = false;   // get/newest --number
  bool as_date = false;     // get/newest --date
  std::string profile_directory;
  std::string profile_file;
  std::string code_page;
  bool json = false;
  bool raw = false;
};

// Runs the command and prints what it found; the exit status.
int Run(const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_COMMANDS_H
