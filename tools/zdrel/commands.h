// The tool's commands: what was asked, what a command found, and the table
// that holds each command's name, its help, its arguments, the function
// that runs it and the text form of what it found.
#ifndef ZDREL_TOOLS_ZDREL_COMMANDS_H
#define ZDREL_TOOLS_ZDREL_COMMANDS_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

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
  bool replace = false;    // load --replace
  std::optional<std::string> value;  // set VALUE; an empty text is a text
  std::optional<std::string> number_text;  // set --number
  std::optional<std::string> date_text;    // set --date
  bool as_number = false;            // get/newest --number
  bool as_date = false;              // get/newest --date
  bool value_only = false;           // get/newest --value
  std::vector<std::string> words;    // the completion's question
  std::string completed;             // the start of the word it completes, as the tool reads it
  const CLI::App* parser = nullptr;  // the tool's options and commands, for the completion
  std::string profile;               // the profile file's absolute path
  std::string chosen_by;             // the option, variable or fallback that chose it
  bool named_by_option = false;      // --profile, --profile-dir or --wine-prefix
  int directory_problem = 0;         // why a directory the user named cannot be used (errno), else 0
  const CodePage* code_page = nullptr;
  std::string code_page_name;        // as given, for messages; "" with --bytes
  bool json = false;
  bool raw = false;
};

// Why a command found nothing or was refused: a stable kind for scripts
// (--json shows it as it stands), the one line for a person, and where the
// system or the library's file layer refused, the file and the reason.
struct Error {
  std::string kind;     // "usage", "not-enrolled", "system", "lock-busy", ...
  std::string message;  // the line after "zdrel: "
  std::string path;     // the file concerned, "" when none
  std::string reason;   // the system's error text or the rule, "" when the message is all
  std::string errno_name;  // "EACCES" for a system error, else ""
};

// What a command found, for the printer (timestamps in data are numbers of
// seconds, or null for a record without one; the printer shows them as
// asked), or the error that says why it found nothing or was refused.
struct Result {
  int status = kFound;
  std::optional<Error> error;
  nlohmann::ordered_json data;
};

// What a command needs of the profile a location option named: a reading
// command a file that is there (a typo must not read as an empty profile),
// a write one it may make; path only says where the profile lies, and
// whether anything, readable or not, is there.
enum class Reach { kReads, kMayCreate, kLocates };

// What a command's positional arguments name, one after another, so that
// completion knows what to offer at each.
enum class Takes { kNothing, kProduct, kKey, kKeyOfProduct, kFile, kValue };

struct CommandRow {
  const char* name;
  const char* summary;   // one line, for the list of commands
  const char* usage;     // after "zdrel ", as git's usage lines read
  const char* example;   // command lines, and what they print, one a line
  Reach reach;
  Takes takes[3];
  void (*add_arguments)(CLI::App* command, Request* request);
  Result (*run)(const Request& request);
  // Prints what run found as text (the data with its timestamps shown).
  void (*print)(const Request& request, const nlohmann::ordered_json& shown);
  bool hidden = false;   // asked by the completion, not by people
};

// Every command, in the order --help lists them.
extern const CommandRow kCommandTable[];
extern const size_t kCommandCount;

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_COMMANDS_H
