// The command table: each command's one row, with its arguments and
// options, the function that runs it and its text form, so that the
// tool's whole surface reads at a glance; and Run, the one road every
// command takes from a parsed command line to its result. The commands
// themselves live in rooms by kind: reads, writes, dump_load, check, watch,
// completion.
#include "commands.h"

#include <cerrno>
#include <cstring>

#include "check.h"
#include "completion.h"
#include "dump_load.h"
#include "failures.h"
#include "platform.h"
#include "reads.h"
#include "watch.h"
#include "writes.h"

namespace zdrel::tool {
namespace {

// ---- where what the options and arguments say goes ----

void StoreProduct(CommandLine* line, const std::string& value) { line->request.product = value; }
// A row holds its store as a plain function pointer, so a store can capture nothing: all it works
// on comes in through the line and the value. These two have names because more than one row uses
// them.
void StoreKey(CommandLine* line, const std::string& value) { line->request.key = value; }

// The single rows and the row lists here are copied into kCommandTable when it is built. Objects
// in one source file are initialized in the order they are defined, so they have to stay above the
// table; a list moved below it would be copied before it was built.
const ArgumentRow kProduct = {"PRODUCT", "the product's name", Takes::kProduct, StoreProduct};
const ArgumentRow kKey = {"KEY", "the key name", Takes::kKey, StoreKey};
// Completion looks for the product in words[1], so a command that uses this row must take the
// product as its first argument. For "get Alpha" the words are {"get", "Alpha"}: position 1 is
// this row, and words[1] is "Alpha", whose keys are offered.
const ArgumentRow kKeyOfProduct = {"KEY", "the key name", Takes::kKeyOfProduct, StoreKey};

// get's and newest's forms of the value.
const std::vector<OptionRow> kValueForms = {
    {"--number", "", Takes::kNothing, "also read the value as a number",
     [](CommandLine* line, const std::string&) { line->request.as_number = true; }},
    {"--date", "", Takes::kNothing, "also read the value as a date A/B/C",
     [](CommandLine* line, const std::string&) { line->request.as_date = true; }},
    {"--value", "", Takes::kNothing, "the value alone and a newline, for a script",
     [](CommandLine* line, const std::string&) { line->request.value_only = true; }, {"--number", "--date"}},
};

// VALUE may be left out because --number or --date can stand in its place. The request keeps it in
// an optional, so that set can tell an empty text from none given.
const std::vector<ArgumentRow> kSetArguments = {
    kProduct, kKeyOfProduct,
    {"VALUE", "the text (escapes as below)", Takes::kValue,
     [](CommandLine* line, const std::string& value) { line->request.value = value; }, Count::kOptional},
};

// Both options keep their text as typed; nothing is converted or checked at this point. The pair's
// exclusion is written once, on the first row.
const std::vector<OptionRow> kSetOptions = {
    {"--number", "N", Takes::kValue, "store this number instead of a text",
     [](CommandLine* line, const std::string& value) { line->request.number_text = value; }, {"--date"}},
    {"--date", "A/B/C", Takes::kValue, "store this date, A/B/C, instead of a text",
     [](CommandLine* line, const std::string& value) { line->request.date_text = value; }},
};

// FROM lands in the same request field as any other command's PRODUCT, and TO has one of its own.
// Completion offers product names at both places and does not leave out the one already typed as
// FROM.
const std::vector<ArgumentRow> kCopyArguments = {
    {"FROM", "the product whose values are copied", Takes::kProduct, StoreProduct},
    {"TO", "the enrolled product they are written under", Takes::kProduct,
     [](CommandLine* line, const std::string& value) { line->request.to_product = value; }},
};

// Because it takes a file, Complete answers "files" with no words and reads no names from the
// profile. The "-" is stored as it stands.
const ArgumentRow kDocument = {"FILE", "the JSON of dump --json; - for standard input", Takes::kFile,
                               [](CommandLine* line, const std::string& value) { line->request.file = value; }};

// The empty placeholder makes this a flag: its store ignores the value passed, and the
// completion's --values list passes over it.
const OptionRow kReplace = {
    "--replace", "", Takes::kNothing,
    "restore: the profile's products become exactly the document's, those it lacks dropped "
    "(without it the document is merged in: products and values it lacks stay)",
    [](CommandLine* line, const std::string&) { line->request.replace = true; }};

// The store appends, since the order and number of the words carry meaning: the first is the
// command, and the count less one is the position of the argument being completed. Assigning would
// keep only the last word.
const ArgumentRow kWords = {"WORDS", "the command and the arguments typed so far", Takes::kNothing,
                            [](CommandLine* line, const std::string& value) { line->request.words.push_back(value); },
                            Count::kAny};

// The start is compared with names in their shown form, and an empty one matches every name. With
// --values Complete answers before it looks at the words or at this text.
const std::vector<OptionRow> kCompleteOptions = {
    {"--completed", "TEXT", Takes::kValue, "the start of the word completed, as typed so far",
     [](CommandLine* line, const std::string& value) { line->request.completed = value; }},
    {"--values", "", Takes::kNothing, "which options take a value, and what it names",
     [](CommandLine* line, const std::string&) { line->request.option_values = true; }},
};

// The checks before a command that reads or writes the profile: a
// directory the user named is there, the profile can be read, and one an
// option named is there unless the command makes it. The refusal, else
// nullopt.
std::optional<Result> ProfileRefusal(const CommandRow& row, const Request& request) {
  if (request.directory_problem != 0) return NoDirectoryFailure(request);
  // Clears older notes, so that a failure found below comes from this check and not from an
  // earlier call.
  ForgetLibraryFailure();
  if (const char* problem = platform::ProfileProblem(request.profile)) {
    // Copied at once, because the calls that follow may overwrite errno.
    const int error = errno;
    // A link the library's rule will not follow is told as the library
    // noted it: the link, and the rule.
    if (const std::optional<Error> failure = LibraryFailure(request)) return Result{kNotFoundOrRefused, failure, nullptr};
    // Where the system refused, its reason is told, as other tools tell it.
    std::string reason = problem;
    // errno tells something only when the file could not be opened; with another problem it may be
    // left over from an unrelated call. The texts are compared by content, not by address.
    const bool system_refused = error != 0 && std::strcmp(problem, platform::kCannotOpen) == 0;
    // With EACCES, for example, ": Permission denied" is added to the problem's text.
    if (system_refused) reason += std::string(": ") + std::strerror(error);
    Result refused = Failed(kNotFoundOrRefused, "unreadable-profile",
                            "the profile cannot be read: " + request.profile + ": " + reason, request.profile, reason);
    // This relies on Failed having filled in the error. For a problem that is not the system's,
    // the name stays empty.
    if (system_refused) refused.error->errno_name = platform::ErrorName(error);
    return refused;
  }
  // With --profile naming a file that is not there, get is refused while set goes on and may
  // create it. A missing profile that no option named passes for both. The commands unset,
  // unregister, remove and copy count as readers here, although they write, so they too need the
  // file to exist.
  if (request.named_by_option && row.reach == Reach::kReads && !platform::Exists(request.profile)) {
    return Failed(kNotFoundOrRefused, "no-profile",
                  "no such profile: " + request.profile + " (only a write makes one)", request.profile);
  }
  return std::nullopt;
}

}  // namespace

// Three location options make three pairs, each excluded once: the first row names the other two,
// the second names the third. An empty value is refused except for --wine-prefix, where it stands
// for the default prefix.
const std::vector<OptionRow> kToolOptions = {
    {"--profile-dir", "DIR", Takes::kDirectory, "the directory of zandurel.ini",
     [](CommandLine* line, const std::string& value) { line->location.directory = value; },
     {"--profile", "--wine-prefix"}, true},
    {"--profile", "FILE", Takes::kFile, "a profile file of any name (one copied from Windows, say)",
     [](CommandLine* line, const std::string& value) { line->location.file = value; }, {"--wine-prefix"}, true},
    {"--wine-prefix", "[DIR]", Takes::kDirectory,
     "the profile of a Wine prefix, DIR/drive_c/windows/zandurel.ini (without DIR: $WINEPREFIX, else ~/.wine)",
     [](CommandLine* line, const std::string& value) {
       // The flag is needed because --wine-prefix without DIR stores "", which is also what the
       // field holds when the option was not given.
       line->location.wine_prefix_given = true;
       line->location.wine_prefix = value;
     }},
    {"--json", "", Takes::kNothing, "every listing, result and error as JSON",
     [](CommandLine* line, const std::string&) { line->request.json = true; }},
    {"--raw", "", Takes::kNothing, "timestamps as numbers of seconds, not ISO 8601 UTC",
     [](CommandLine* line, const std::string&) { line->request.raw = true; }},
    {"--codepage", "CP", Takes::kCodePage,
     "the profile's code page, through iconv (default $ZDREL_CODEPAGE, else cp1252)",
     [](CommandLine* line, const std::string& value) { line->code_page_name = value; }, {}, true},
    {"--bytes", "", Takes::kNothing,
     "no code page: bytes beyond ASCII shown and typed as \\xHH, text stored as its bytes",
     [](CommandLine* line, const std::string&) { line->as_bytes = true; }, {"--codepage"}},
};

// Fields are given by position, so a new one in CommandRow belongs at its end, with a default.
// Where print is null there is no text form, and the pointer has to be tested before it is called.
const std::vector<CommandRow> kCommandTable = {
    {"products", "every name in [Products] in file order, enrolled or withdrawn", "products",
     "zdrel products\nAlpha\tenrolled\nBeta\twithdrawn", Reach::kReads, {}, {}, Products, PrintProducts},
    {"register", "enrol a product", "register <product>", "zdrel register Alpha", Reach::kMayCreate, {kProduct}, {},
     Register, nullptr},
    {"unregister", "withdraw a product (its values stay)", "unregister <product>", "zdrel unregister Beta",
     Reach::kReads, {kProduct}, {}, Unregister, nullptr},
    {"set", "store a text (with --number a number, with --date A/B/C a date)",
     "set <product> <key> (<value> | --number <n> | --date <a/b/c>)",
     "zdrel set Alpha City Paris\nzdrel set --number 1234.5 Alpha Income", Reach::kMayCreate, kSetArguments,
     kSetOptions, Set, nullptr},
    {"get", "a product's value, its time of writing and its writer",
     "get [--number] [--date] [--value] <product> <key>",
     "zdrel get Alpha City\nParis  (written 2026-12-23T06:30:27Z by Alpha)", Reach::kReads,
     {kProduct, kKeyOfProduct}, kValueForms, Get, PrintValue},
    {"newest", "the newest value of a key among enrolled products, its time of writing and its writer",
     "newest [--number] [--date] [--value] <key>",
     "zdrel newest City\nLisbon  (written 2026-12-24T09:12:00Z by Beta)", Reach::kReads, {kKey}, kValueForms,
     Newest, PrintValue},
    {"dump", "every product, key, decoded value and timestamp, in file order", "dump",
     "zdrel dump\n[Alpha] enrolled\n  City = Paris  (written 2026-12-23T06:30:27Z)", Reach::kReads, {}, {}, Dump,
     PrintDumpPiece},
    {"check", "look for what does not mean what its writer meant; exit 1 when anything is found", "check",
     "zdrel check\nline 7: \"City\" has no \"=\" ...", Reach::kReads, {}, {}, Check, PrintFindings},
    {"watch", "print the newest value of a key now and at each change, until Ctrl-C", "watch <key>",
     "zdrel watch City\nParis  (written 2026-12-23T06:30:27Z by Alpha)\n"
     "Lisbon  (written 2026-12-24T09:12:00Z by Beta)",
     Reach::kReads, {kKey}, {}, Watch, nullptr},
    {"unset", "remove a product's value under a key", "unset <product> <key>", "zdrel unset Alpha City",
     Reach::kReads, {kProduct, kKeyOfProduct}, {}, Unset, nullptr},
    {"remove", "withdraw a product and drop its section with every value in it", "remove <product>",
     "zdrel remove Beta", Reach::kReads, {kProduct}, {}, Remove, nullptr},
    {"copy", "write every value of one product under another, each with its time of writing", "copy <from> <to>",
     "zdrel copy Alpha Beta", Reach::kReads, kCopyArguments, {}, Copy, nullptr},
    {"load",
     "write back the products, values and timestamps of dump --json in one save, merged (--replace: restored exactly)",
     "load [--replace] (<file> | -)", "zdrel --json dump > saved.json\nzdrel load --replace saved.json",
     Reach::kMayCreate, {kDocument}, {kReplace}, Load, nullptr},
    {"path", "the profile in use, whether it is there, and which option, variable or fallback chose it", "path",
     "zdrel path\n/home/ann/.config/zandurel.ini\nexists yes\nchosen by HOME", Reach::kLocates, {}, {}, Path,
     PrintPath},
    {"__complete", "what may come next on a command line, for the bash completion", "__complete [<word>...]", "",
     Reach::kReads, {kWords}, kCompleteOptions, Complete, PrintOffer, true},
};

// The match is exact, and hidden commands are found too. The pointer leads into a constant table,
// so it stays valid while the program runs.
const CommandRow* RowNamed(const std::string& name) {
  for (const CommandRow& row : kCommandTable) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The library's calls answer only yes or no; what its file layer noted on
// the way says why, and stands in for whatever the command concluded from
// a read that failed (an empty profile, a product not enrolled).
Result Run(const CommandRow& row, const Request& request) {
  // Leaves before the checks, so that path can still report on a profile that is absent or cannot
  // be read.
  if (row.reach == Reach::kLocates) return row.run(request);
  if (std::optional<Result> refused = ProfileRefusal(row, request)) return *refused;
  // The checks themselves may have left a note although they passed; the command must answer only
  // for its own.
  ForgetLibraryFailure();
  Result result = row.run(request);
  // The whole result is replaced, even a successful one: status 0 with an empty list becomes
  // status 1, with the failure and null data.
  if (std::optional<Error> failure = LibraryFailure(request)) result = {kNotFoundOrRefused, failure, nullptr};
  return result;
}

}  // namespace zdrel::tool
