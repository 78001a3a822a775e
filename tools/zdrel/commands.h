// The tool's commands: what was asked, what a command found, and the table
// that holds each command's name, its arguments and the function that runs it.
#ifndef ZDREL_TOOLS_ZDREL_COMMANDS_H
#define ZDREL_TOOLS_ZDREL_COMMANDS_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "text_form.h"

namespace CLI {
class App;
}

namespace zdrel::tool {

constexpr int kFound = 0;
constexpr int kNotFoundOrRefused = 1;
constexpr int kUsageError = 2;

// What was asked: the command's arguments as typed, and the global options
// as resolved before the command runs.
struct Request {
  std::string product;
  std::string key;
  std::string to_product;  // copy TO
  std::string file;        // load FILE, "-" for standard input
  std::optional<std::string> value;  // set VALUE; an empty text is a text
  std::optional<std::string> number_text;  // set --number
  std::optional<std::string> date_text;    // set --date
  bool as_number = false;            // get/newest --number
  bool as_date = false;              // get/newest --date
  bool value_only = false;           // get/newest --value
  std::string profile;               // the profile file's absolute path
  std::string chosen_by;             // the option, variable or fallback that chose it
  const CodePage* code_page = nullptr;
  std::string code_page_name;        // as given, for messages; "" with --bytes
  bool json = false;
  bool raw = false;
};

// How the printer lays a result out as text. JSON shows the data as it is.
enum class Layout { kNothing, kEnrolment, kProducts, kValue, kNewest, kDump, kFindings, kPath, kValueOnly, kRemoved };

// What a command found, for the printer, or the one line that says why it
// found nothing or was refused. Timestamps in data are numbers of seconds,
// or null for a record without one; the printer shows them as asked.
struct Result {
  int status = kFound;
  std::string error;
  Layout layout = Layout::kNothing;
  nlohmann::ordered_json data;
};

// What a command needs of the profile a location option named: a reading
// command a file that is there (a typo must not read as an empty profile),
// a write one it may make; path only says where the profile lies, and
// whether anything, readable or not, is there.
enum class Reach { kReads, kMayCreate, kLocates };

struct CommandRow {
  const char* name;
  const char* summary;
  Reach reach;
  void (*add_arguments)(CLI::App* command, Request* request);
  Result (*run)(const Request& request);
};

// Every command, in the order --help lists them.
extern const CommandRow kCommandTable[];
extern const size_t kCommandCount;

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_COMMANDS_H
