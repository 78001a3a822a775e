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
  bool option_values = false;        // __complete --values: which options take a value
  std::string profile;               // the profile file's absolute path
  std::string library_name;          // the profile as the library's calls are given it (platform::LibraryName)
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

// What an argument or an option's value names, so that completion knows
// what to offer there.
enum class Takes { kNothing, kProduct, kKey, kKeyOfProduct, kFile, kDirectory, kCodePage, kValue };

// Where the options say the profile lies (one of them at most), before it
// is resolved to a path.
struct Location {
  std::string file;         // --profile
  std::string directory;    // --profile-dir
  std::string wine_prefix;  // --wine-prefix; "" for none, the default prefix resolved after parsing
  bool wine_prefix_given = false;
};

// The command line as parsed: what the command is asked, and what the
// global options say before they are resolved.
struct CommandLine {
  Request request;
  Location location;
  std::string code_page_name;  // --codepage
  bool as_bytes = false;       // --bytes
};

// One option of a command, or of the tool: its names as typed, the
// placeholder of its value ("" for a flag, "[DIR]" for a value that may be
// left out), what completion offers for the value, its one line of help,
// where what it says goes (a flag's store is called with "" when given),
// the options it excludes, and whether an empty value is refused.
struct OptionRow {
  const char* names;
  const char* value;
  Takes takes;
  const char* help;
  void (*store)(CommandLine* line, const std::string& value);
  const char* excludes[2] = {};
  bool refuses_empty = false;
};

// One positional argument: its name, its help, what it names, and whether
// it must be given, may be left out, or may come any number of times.
enum class Count { kOne, kOptional, kAny };
struct ArgumentRow {
  const char* name;
  const char* help;
  Takes takes;
  void (*store)(CommandLine* line, const std::string& value);
  Count count = Count::kOne;
};

// One command: everything --help, the completion, the manual page and
// docs/tool.md say of it, and the functions that run it and show what it
// found.
struct CommandRow {
  const char* name;
  const char* summary;  // one line, for the list of commands
  const char* usage;    // after "zdrel ", as git's usage lines read
  const char* example;  // command lines, and what they print, one a line
  Reach reach;
  std::vector<ArgumentRow> arguments;
  std::vector<OptionRow> options;
  Result (*run)(const Request& request);
  // Prints what run found as text (the data with its timestamps shown).
  void (*print)(const Request& request, const nlohmann::ordered_json& shown);
  bool hidden = false;  // asked by the completion, not by people
};

// Every command, in the order --help lists them, and the tool's own
// options (--help and --version aside, which the parser gives).
extern const std::vector<CommandRow> kCommandTable;
extern const std::vector<OptionRow> kToolOptions;
// The row of the command of that name; null for none.
const CommandRow* RowNamed(const std::string& name);

// Runs the command on the profile the request names, once the checks
// before it pass (a directory the user named is there, the profile can be
// read, one an option named is there unless the command makes it); a
// failure the library's file layer noted on the way replaces its answer.
Result Run(const CommandRow& row, const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_COMMANDS_H
