// zdrel: look into and change the shared profile from the command line, in
// the manner of git config and reg query.
//
// The command line is read against the command table (commands.cpp), the
// code page and the profile are found, and the chosen command's row runs;
// the printer renders what it found and sends out every error line and
// exit status. Exit status as git config has it: 0 done or found, 1 not
// found or refused, 2 usage.
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "failures.h"
#include "platform.h"
#include "printer.h"
#include "profile_access.h"
#include "text_form.h"

namespace zdrel::tool {
namespace {

int Main(int argc, char** argv) {
  std::vector<std::string> arguments;
  std::string lacking;
  if (!platform::Arguments(argc, argv, &arguments, &lacking)) {
    return Deliver(Request{}, nullptr,
                   UsageFailure("argument " + lacking + " is no text (it holds a lone UTF-16 surrogate)"));
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  CommandLine line;
  int status = kFound;
  const CommandRow* chosen = ParseCommandLine(argc, pointers.data(), &line, &status);
  if (chosen == nullptr) return status;
  CodePage code_page;
  if (std::optional<Result> refused = ChooseCodePage(&line, &code_page)) return Deliver(line.request, chosen, *refused);
  if (std::optional<Result> refused = LocateProfile(line.location, &line.request)) {
    return Deliver(line.request, chosen, *refused);
  }
  return Deliver(line.request, chosen, Run(*chosen, line.request));
}

}  // namespace
}  // namespace zdrel::tool

int main(int argc, char** argv) {
  try {
    return zdrel::tool::Main(argc, argv);
  } catch (const std::exception& error) {
    zdrel::tool::Request request;
    return zdrel::tool::Deliver(request, nullptr,
                                zdrel::tool::Failed(zdrel::tool::kNotFoundOrRefused, "internal", error.what()));
  }
}
