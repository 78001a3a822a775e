// Help that reads like git's: a usage line, what the command does, its
// arguments and options in a plain list, and an example; one formatter for
// the tool and every command, from the command table.
#ifndef ZDREL_TOOLS_ZDREL_HELP_H
#define ZDREL_TOOLS_ZDREL_HELP_H

#include <CLI/CLI.hpp>

#include <string>

namespace zdrel::tool {

class HelpFormatter : public CLI::Formatter {
 public:
  // usage: the tool's own usage line, after "zdrel "; footer: the text
  // every help ends with.
  HelpFormatter(std::string usage, std::string footer) : usage_(std::move(usage)), footer_(std::move(footer)) {}
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

 private:
  std::string ToolHelp(const CLI::App* app) const;
  std::string CommandHelp(const CLI::App* command) const;
  std::string usage_;
  std::string footer_;
};

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_HELP_H
