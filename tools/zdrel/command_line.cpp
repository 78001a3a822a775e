/*
 * Builds the CLI11 parser from the tables kToolOptions and kCommandTable, and parses the arguments
 * into a CommandLine. Each table row brings a store function, which the parser's callbacks call
 * with the given text; the chosen command's callback notes its row. ParseCommandLine returns that
 * row, or null with an exit status when help, the version or an error has been printed.
 * ChooseCodePage works on the filled CommandLine, so it comes after parsing.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "failures.h"
#include "help.h"
#include "printer.h"

namespace zdrel::tool {
namespace {

constexpr const char* kEscapesHelp =
    "Text is shown and read in the locale's character set and stored in the profile's code page\n"
    "(cp1252, on Windows the ANSI code page, unless --codepage or ZDREL_CODEPAGE names another);\n"
    "a character it lacks is refused.\n"
    "A backslash shows as \\\\, a control byte and a byte the code page leaves undefined as\n"
    "\\xHH, and the same escapes read back; with --bytes every byte beyond ASCII is \\xHH and\n"
    "text is stored as its bytes. Exit status: 0 done or found, 1 not found or refused, 2 usage.\n";

// The code page the profile's text is in, unless the command line names one.
constexpr const char* kCodePageVariable = "ZDREL_CODEPAGE";

// Written by hand, not derived from kToolOptions: a change to the tool's options there needs one
// here.
constexpr const char* kToolUsage =
    "[--profile <file> | --profile-dir <dir> | --wine-prefix[=<dir>]]\n"
    "             [--codepage <cp> | --bytes] [--json] [--raw] <command> [<arguments>]";

// An empty value would mean the user's own profile: a script's unset
// variable must not send its changes there.
std::string NotEmpty(const std::string& value) { return value.empty() ? "an empty value names nothing" : ""; }

// The callbacks hold the row by reference and run during parsing, so rows must be the tables' own
// elements, not temporary copies. A row without a value name becomes a flag, and its store gets an
// empty string.
CLI::Option* AddOption(CLI::App* app, const OptionRow& row, CommandLine* line) {
  const std::string value = row.value;
  if (value.empty()) {
    return app->add_flag_callback(row.names, [&row, line] { row.store(line, ""); }, row.help);
  }
  CLI::Option* option = app->add_option_function<std::string>(
      row.names, [&row, line](const std::string& given) { row.store(line, given); }, row.help);
  option->type_name(value);
  if (value.front() == '[') option->expected(0, 1);  // a value that may be left out
  // The check runs on a value that was given; leaving the option out is still allowed.
  if (row.refuses_empty) option->check(NotEmpty);
  return option;
}

void AddArgument(CLI::App* app, const ArgumentRow& row, CommandLine* line) {
  // store is called once for each value, in the order typed, so for such a row it has to collect,
  // not overwrite. With no values it is not called.
  if (row.count == Count::kAny) {
    app->add_option_function<std::vector<std::string>>(
        row.name,
        [&row, line](const std::vector<std::string>& given) {
          for (const std::string& value : given) row.store(line, value);
        },
        row.help);
    return;
  }
  CLI::Option* argument = app->add_option_function<std::string>(
      row.name, [&row, line](const std::string& given) { row.store(line, given); }, row.help);
  if (row.count == Count::kOne) argument->required();
}

// The options of one command, or of the tool, each excluding those its row
// names (CLI11 makes an exclusion mutual).
void AddOptions(CLI::App* app, const std::vector<OptionRow>& rows, CommandLine* line) {
  // Two passes, because get_option throws for a name not yet added, and a row may exclude one
  // further down. added and rows share their indexes.
  std::vector<CLI::Option*> added;
  for (const OptionRow& row : rows) added.push_back(AddOption(app, row, line));
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const char* other : rows[i].excludes) {
      if (other != nullptr) added[i]->excludes(app->get_option(other));
    }
  }
}

// Every command of the table, each noting itself as the one chosen when
// the line names it.
void AddCommands(CLI::App* app, CommandLine* line, const CommandRow** out_chosen) {
  for (const CommandRow& row : kCommandTable) {
    CLI::App* command = app->add_subcommand(row.name, row.summary);
    // CLI11 leaves a subcommand with an empty group out of the help, but still accepts it.
    if (row.hidden) command->group("");
    for (const ArgumentRow& argument : row.arguments) AddArgument(command, argument, line);
    AddOptions(command, row.options, line);
    // row refers to the table's element, so the pointer stays good after the loop and after the
    // parser is gone.
    command->callback([out_chosen, &row] { *out_chosen = &row; });
  }
}

}  // namespace

const CommandRow* ParseCommandLine(int argc, char** argv, CommandLine* out_line, int* out_status) {
  CLI::App app("look into and change the profile the zdrel32 products share", "zdrel");
  app.formatter(std::make_shared<HelpFormatter>(kToolUsage, kEscapesHelp));
  app.require_subcommand(1);
  app.set_version_flag(kVersionFlag, ZDREL_VERSION, "the library's version");
  app.set_help_flag(kHelpFlag, "this help");
  AddOptions(&app, kToolOptions, out_line);
  // Lets the tool's options follow the command too, as in "zdrel dump --json". Subcommands take
  // this setting, the formatter and the help flag from their parent when they are created, so all
  // three must be set before AddCommands.
  app.fallthrough();
  const CommandRow* chosen = nullptr;
  AddCommands(&app, out_line, &chosen);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    *out_status = app.exit(done);
    return nullptr;
  } catch (const CLI::ParseError& error) {
    const std::vector<std::string> rest = app.remaining();
    // For "zdrel frob" no command was matched and "frob" is left over, so the message names it. A
    // leftover that begins with "-" is an option, and CLI11's own message is used.
    const bool unknown_command = app.get_subcommands().empty() && !rest.empty() && rest[0][0] != '-';
    *out_status = Deliver(out_line->request, nullptr,
                          UsageFailure(unknown_command ? "unknown command " + rest[0] + " (see zdrel --help)"
                                                       : std::string(error.what()) + " (see zdrel --help)"));
    return nullptr;
  }
  // Not null here: require_subcommand(1) lets parsing succeed only with exactly one command, whose
  // callback has set it.
  return chosen;
}

// The command line's name comes before the environment's, and that before the platform's default.
// An empty variable counts as unset.
std::optional<Result> ChooseCodePage(CommandLine* line, CodePage* code_page) {
  Request& request = line->request;
  // Set before anything can fail, so the request has its code page on every return, also with a
  // usage failure.
  request.code_page = code_page;
  if (request.json) code_page->ShowAsJson();
  std::string name = line->code_page_name;
  if (name.empty()) {
    const char* from_environment = std::getenv(kCodePageVariable);
    if (from_environment != nullptr) name = from_environment;
  }
  // Stands before any selection, so asking for bytes also overrides a name from the environment.
  if (line->as_bytes) return std::nullopt;  // no code page: the bytes as they are
  if (name.empty()) {
    request.code_page_name = platform::DefaultCodePage();
    // The default goes to SelectLater and reports no problem here, whereas a name the user gave is
    // selected at once, so that a bad one ends as a usage failure.
    code_page->SelectLater(request.code_page_name);
    return std::nullopt;
  }
  request.code_page_name = name;
  if (const char* problem = code_page->Select(name)) {
    return UsageFailure("code page " + name + " cannot be used: " + problem);
  }
  return std::nullopt;
}

}  // namespace zdrel::tool
