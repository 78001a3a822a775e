// zdrel: look into and change the shared profile from the command line, in
// the manner of git config and reg query.
//
// The parser reads the global options and names the one command given;
// its row in the command table (commands.cpp) has registered its arguments
// and holds the function that runs it; the printer renders what it found
// and sends out every error line and exit status. Exit status as git config
// has it: 0 done or found, 1 not found or refused, 2 usage.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "failures.h"
#include "help.h"
#include "printer.h"
#include "profile_access.h"
#include "text_form.h"

namespace zdrel::tool {
namespace {

constexpr const char* kEscapesHelp =
    "Text is shown and read in the locale's character set and stored in the profile's code page\n"
    "(cp1252 unless --codepage or ZDREL_CODEPAGE names another); a character it lacks is refused.\n"
    "A backslash shows as \\\\, a control byte and a byte the code page leaves undefined as\n"
    "\\xHH, and the same escapes read back; with --bytes every byte beyond ASCII is \\xHH and\n"
    "text is stored as its bytes. Exit status: 0 done or found, 1 not found or refused, 2 usage.\n";

// The code page the profile's text is in, unless the command line names one.
constexpr const char* kCodePageVariable = "ZDREL_CODEPAGE";
constexpr const char* kDefaultCodePage = "cp1252";

constexpr const char* kToolUsage =
    "[--profile <file> | --profile-dir <dir> | --wine-prefix[=<dir>]]\n"
    "             [--codepage <cp> | --bytes] [--json] [--raw] <command> [<arguments>]";

// An empty value would mean the user's own profile: a script's unset
// variable must not send its changes there.
std::string NotEmpty(const std::string& value) { return value.empty() ? "an empty value names nothing" : ""; }

int Main(int argc, char** argv) {
  CLI::App app("look into and change the profile the zdrel32 products share", "zdrel");
  app.formatter(std::make_shared<HelpFormatter>(kToolUsage, kEscapesHelp));
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", ZDREL_VERSION, "the library's version");
  app.set_help_flag("-h,--help", "this help");
  Request request;
  request.parser = &app;
  Location location;
  std::string code_page_name;
  bool wine_prefix_given = false;
  CLI::Option* directory = app.add_option("--profile-dir", location.directory, "the directory of zandurel.ini")
                               ->type_name("DIR")
                               ->check(NotEmpty);
  CLI::Option* file =
      app.add_option("--profile", location.file, "a profile file of any name (one copied from Windows, say)")
          ->type_name("FILE")
          ->check(NotEmpty);
  CLI::Option* wine =
      app.add_option_function<std::string>(
             "--wine-prefix",
             [&](const std::string& prefix) {
               wine_prefix_given = true;
               location.wine_prefix = prefix;
             },
             "the profile of a Wine prefix, DIR/drive_c/windows/zandurel.ini (without DIR: $WINEPREFIX, else "
             "~/.wine)")
          ->type_name("[DIR]")
          ->expected(0, 1);
  directory->excludes(file)->excludes(wine);
  file->excludes(wine);
  app.add_flag("--json", request.json, "every listing, result and error as JSON");
  app.add_flag("--raw", request.raw, "timestamps as numbers of seconds, not ISO 8601 UTC");
  bool as_bytes = false;
  CLI::Option* code_page_option =
      app.add_option("--codepage", code_page_name,
                     "the profile's code page, through iconv (default $ZDREL_CODEPAGE, else cp1252)")
          ->type_name("CP")
          ->check(NotEmpty);
  app.add_flag("--bytes", as_bytes, "no code page: bytes beyond ASCII shown and typed as \\xHH, text stored as its bytes")
      ->excludes(code_page_option);
  app.fallthrough();
  const CommandRow* chosen = nullptr;
  for (size_t i = 0; i < kCommandCount; ++i) {
    const CommandRow& row = kCommandTable[i];
    CLI::App* command = app.add_subcommand(row.name, row.summary);
    if (row.hidden) command->group("");
    row.add_arguments(command, &request);
    command->callback([&chosen, &row] { chosen = &row; });
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    const std::vector<std::string> rest = app.remaining();
    if (app.get_subcommands().empty() && !rest.empty() && rest[0][0] != '-') {
      return Deliver(request, nullptr, UsageFailure("unknown command " + rest[0] + " (see zdrel --help)"));
    }
    return Deliver(request, nullptr, UsageFailure(std::string(error.what()) + " (see zdrel --help)"));
  }
  CodePage code_page;
  request.code_page = &code_page;
  if (code_page_name.empty()) {
    const char* from_environment = std::getenv(kCodePageVariable);
    if (from_environment != nullptr) code_page_name = from_environment;
  }
  if (as_bytes) {
    // No code page: the bytes as they are.
  } else if (code_page_name.empty()) {
    request.code_page_name = kDefaultCodePage;
    code_page.SelectLater(kDefaultCodePage);
  } else {
    request.code_page_name = code_page_name;
    if (const char* problem = code_page.Select(code_page_name)) {
      return Deliver(request, chosen, UsageFailure("code page " + code_page_name + " cannot be used: " + problem));
    }
  }
  if (wine_prefix_given && location.wine_prefix.empty()) {
    location.wine_prefix = DefaultWinePrefix();
    if (location.wine_prefix.empty()) {
      return Deliver(request, chosen, UsageFailure("no Wine prefix: neither WINEPREFIX nor HOME is set"));
    }
  }
  std::string error;
  request.named_by_option = !location.file.empty() || !location.directory.empty() || !location.wine_prefix.empty();
  if (!ProfilePathFor(location, &request.profile, &request.chosen_by, &error)) {
    return Deliver(request, chosen, UsageFailure(error));
  }
  // A directory the user named, by an option or by ZDREL_PROFILE_DIR, is
  // made by no command, however deep the missing part: a mistyped name
  // would otherwise read as an empty profile, or take a write that no
  // product will ever look for. Only the library's own place (~/.config on
  // a new account) is made by a write, as the library makes it.
  if (DirectoryNamedByUser(request)) request.directory_problem = DirectoryProblem(request.profile);
  if (chosen->reach == Reach::kLocates) return Deliver(request, chosen, chosen->run(request));
  if (request.directory_problem != 0) return Deliver(request, chosen, NoDirectoryFailure(request));
  ForgetLibraryFailure();
  if (const char* problem = ProfileProblem(request.profile)) {
    const int error = errno;
    // A link the library's rule will not follow is told as the library
    // noted it: the link, and the rule.
    if (const std::optional<Error> failure = LibraryFailure(request)) {
      return Deliver(request, chosen, {kNotFoundOrRefused, failure, nullptr});
    }
    // Where the system refused, its reason is told, as other tools tell it.
    std::string reason = problem;
    const bool system_refused = error != 0 && std::strcmp(problem, kCannotOpen) == 0;
    if (system_refused) reason += std::string(": ") + std::strerror(error);
    Result refused = Failed(kNotFoundOrRefused, "unreadable-profile",
                            "the profile cannot be read: " + request.profile + ": " + reason, request.profile, reason);
    if (system_refused && strerrorname_np(error) != nullptr) refused.error->errno_name = strerrorname_np(error);
    return Deliver(request, chosen, refused);
  }
  if (request.named_by_option && chosen->reach == Reach::kReads && !ProfileExists(request.profile)) {
    return Deliver(request, chosen,
                   Failed(kNotFoundOrRefused, "no-profile",
                          "no such profile: " + request.profile + " (only a write makes one)", request.profile));
  }
  // The library's calls answer only yes or no; what its file layer noted
  // on the way says why, and stands in for whatever the command concluded
  // from a read that failed (an empty profile, a product not enrolled).
  ForgetLibraryFailure();
  Result result = chosen->run(request);
  if (std::optional<Error> failure = LibraryFailure(request)) result = {kNotFoundOrRefused, failure, nullptr};
  return Deliver(request, chosen, result);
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
