#include "help.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "commands.h"

namespace zdrel::tool {
namespace {

constexpr size_t kIndent = 4;
constexpr size_t kGap = 2;

// "DIR" as <dir>, "[DIR]" as [<dir>]: placeholders as git writes them.
std::string Placeholder(const std::string& type_name) {
  // CLI11 adds its checks' names after a colon ("DIR:DIR"): the option's
  // description says what it takes.
  std::string bare = type_name.substr(0, type_name.find(':'));
  // Brackets mark a value that may be left out. The size test keeps a bare "[]" from being
  // stripped to an empty name.
  const bool optional = bare.size() > 2 && bare.front() == '[' && bare.back() == ']';
  if (optional) bare = bare.substr(1, bare.size() - 2);
  // tolower is undefined for negative values, which a plain char beyond ASCII may have.
  for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return optional ? "[=<" + bare + ">]" : " <" + bare + ">";
}

// An option's names as typed, and its value's placeholder.
std::string OptionName(const CLI::Option* option) {
  // A positional has no option name before it, so the leading space is cut off.
  if (option->get_positional()) return Placeholder(option->get_name()).substr(1);
  std::string names;
  for (const std::string& name : option->get_snames()) names += "-" + name + ", ";
  for (const std::string& name : option->get_lnames()) names += "--" + name + ", ";
  // Each name left a ", " behind, and the last one is cut: "-h, --help, " becomes "-h, --help". An
  // option that is not positional has at least one name in CLI11, so the size cannot drop below
  // zero.
  names.resize(names.size() - 2);
  // A flag takes no value, its maximum is 0, and it gets no placeholder.
  if (option->get_expected_max() > 0) names += Placeholder(option->get_type_name());
  return names;
}

// Rows of a list: names in one column, descriptions lined up after them.
std::string List(const std::string& title, const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return "";
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text = title + ":\n";
  for (const auto& [name, description] : rows) {
    // width is the longest name, so the subtraction cannot wrap. With "--raw" and "--json" it is
    // 6, and both descriptions start after 4 + 6 + 2 = 12 characters.
    text += std::string(kIndent, ' ') + name + std::string(width - name.size() + kGap, ' ') + description + "\n";
  }
  return text + "\n";
}

std::vector<std::pair<std::string, std::string>> Options(const CLI::App* app, bool positional) {
  std::vector<std::pair<std::string, std::string>> rows;
  const CLI::Option* help = app->get_help_ptr();
  for (const CLI::Option* option : app->get_options()) {
    // An empty group is CLI11's mark for a hidden option. The help flag is held back here and
    // added after the loop, so that it comes last.
    if (option->get_positional() != positional || option->get_group().empty() || option == help) continue;
    rows.emplace_back(OptionName(option), option->get_description());
  }
  if (!positional && help != nullptr) rows.emplace_back(OptionName(help), "this help");
  return rows;
}

// The summary as a sentence: capital first letter, full stop at the end.
std::string Sentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

std::string Indented(const std::string& lines) {
  std::string text;
  std::istringstream in(lines);
  // getline drops the line end and one is added back, so a last line without its own still ends
  // properly.
  for (std::string line; std::getline(in, line);) text += std::string(kIndent, ' ') + line + "\n";
  return text;
}

}  // namespace

std::string HelpFormatter::make_help(const CLI::App* app, std::string /*name*/, CLI::AppFormatMode /*mode*/) const {
  // Only the root parser has no parent; subcommands have the tool as theirs.
  return app->get_parent() == nullptr ? ToolHelp(app) : CommandHelp(app);
}

std::string HelpFormatter::ToolHelp(const CLI::App* app) const {
  std::string text = "usage: zdrel " + usage_ + "\n\n" + Sentence(app->get_description()) + "\n\n";
  std::vector<std::pair<std::string, std::string>> commands;
  for (const CommandRow& row : kCommandTable) {
    if (!row.hidden) commands.emplace_back(row.name, row.summary);
  }
  text += List("Commands", commands);
  text += List("Options", Options(app, false));
  return text + footer_ + "\nSee 'zdrel <command> --help' for a command's arguments and an example.\n";
}

std::string HelpFormatter::CommandHelp(const CLI::App* command) const {
  const CommandRow* row = RowNamed(command->get_name());
  if (row == nullptr) return "";
  std::string text = "usage: zdrel " + std::string(row->usage) + "\n\n" + Sentence(row->summary) + "\n\n";
  text += List("Arguments", Options(command, true));
  text += List("Options", Options(command, false));
  if (std::strlen(row->example) > 0) text += "Example:\n" + Indented(row->example) + "\n";
  return text + footer_;
}

}  // namespace zdrel::tool
