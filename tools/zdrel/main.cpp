// zdrel: look into and change the shared profile from the command line, in
// the manner of git config and reg query.
//
// Every command takes the same three steps: read its arguments, make the
// library's calls (the thirteen public functions; for what they cannot
// give, the library's own reading code in profile_view), and hand what it
// found to the one printer, which renders it as text or JSON. Exit status
// as git config has it: 0 done or found, 1 not found or refused, 2 usage.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace zdrel::tool {
namespace {

constexpr const char* kEscapesHelp =
    "Values are bytes. Output shows printable ASCII as it is, a backslash as \\\\ and every other\n"
    "byte as \\xHH (with --codepage, letters of that code page as UTF-8); set reads the same\n"
    "escapes back. Exit status: 0 done or found, 1 not found or refused, 2 usage error.\n";

// The table of commands: each registers its own arguments; the parser
// then names the one that was given.
struct CommandEntry {
  const char* name;
  Command command;
  const char* summary;
  void (*add_arguments)(CLI::App* command, Request* request);
};

void AddProduct(CLI::App* command, Request* request) {
  command->add_option("PRODUCT", request->product, "the product's name")->required();
}

void AddProductAndKey(CLI::App* command, Request* request) {
  AddProduct(command, request);
  command->add_option("KEY", request->key, "the key name")->required();
}

void AddKeyAndForms(CLI::App* command, Request* request) {
  command->add_option("KEY", request->key, "the key name")->required();
  command->add_flag("--number", request->as_number, "also read the value as a number");
  command->add_flag("--date", request->as_date, "also read the value as a date A/B/C");
}

void AddNothing(CLI::App*, Request*) {}

const CommandEntry kCommands[] = {
    {"products", Command::kProducts, "every name in [Products] in file order, enrolled or withdrawn",
     AddNothing},
    {"register", Command::kRegister, "enrol a product", AddProduct},
    {"unregister", Command::kUnregister, "withdraw a product", AddProduct},
    {"set", Command::kSet, "store a text (with --number a number, with --date A/B/C a date)",
     [](CLI::App* command, Request* request) {
       AddProductAndKey(command, request);
       command->add_option("VALUE", request->value, "the text (escapes as below)");
       command->add_option("--number", request->number_text, "store this number instead of a text");
       command->add_option("--date", request->date_text, "store this date, A/B/C, instead of a text");
     }},
    {"get", Command::kGet, "a product's value and its time of writing",
     [](CLI::App* command, Request* request) {
       AddProduct(command, request);
       AddKeyAndForms(command, request);
     }},
    {"newest", Command::kNewest, "the newest value of a key among enrolled products, and its writer",
     AddKeyAndForms},
    {"dump", Command::kDump, "every product, key, decoded value and timestamp, in file order", AddNothing},
    {"check", Command::kCheck,
     "look for what does not mean what its writer meant; exit 1 when anything is found", AddNothing},
    {"watch", Command::kWatch, "print the newest value of a key now and at each change, until Ctrl-C",
     [](CLI::App* command, Request* request) {
       command->add_option("KEY", request->key, "the key name")->required();
     }},
};

int Main(int argc, char** argv) {
  CLI::App app("zdrel: look into and change the profile the zdrel32 products share", "zdrel");
  app.footer(kEscapesHelp);
  app.require_subcommand(1);
  Request request;
  app.add_option("--profile-dir", request.profile_directory, "the directory of zandurel.ini");
  app.add_option("--profile", request.profile_file, "a profile file of any name (one copied from Windows, say)");
  app.add_flag("--json", request.json, "every listing and result as JSON");
  app.add_flag("--raw", request.raw, "timestamps as numbers of seconds, not ISO 8601 UTC");
  app.add_option("--codepage", request.code_page, "the profile's 8-bit code page (cp1252, say), through iconv");
  app.fallthrough();
  for (const CommandEntry& entry : kCommands) {
    CLI::App* command = app.add_subcommand(entry.name, entry.summary);
    command->footer(kEscapesHelp);
    entry.add_arguments(command, &request);
    const Command named = entry.command;
    command->callback([&request, named] { request.command = named; });
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    const std::vector<std::string> rest = app.remaining();
    if (app.get_subcommands().empty() && !rest.empty() && rest[0][0] != '-') {
      std::fprintf(stderr, "zdrel: unknown command %s (see zdrel --help)\n", rest[0].c_str());
    } else {
      std::fprintf(stderr, "zdrel: %s (see zdrel --help)\n", error.what());
    }
    return kUsageError;
  }
  return Run(request);
}

}  // namespace
}  // namespace zdrel::tool

int main(int argc, char** argv) {
  try {
    return zdrel::tool::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zdrel: %s\n", error.what());
    return 1;
  }
}
