// The completion's side of the tool: what may come next on a command line,
// answered from the command table and the profile, for the bash completion
// (zdrel.bash-completion), which knows no command, option or name itself.
#include "completion.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "arguments.h"
#include "command_line.h"
#include "profile/private_profile.h"
#include "profile_access.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// The names a TAB offers at most: a screen's worth. A profile of hundreds
// of thousands of keys would otherwise have bash walk every one for each
// TAB, seconds long, to show a list nobody reads.
constexpr size_t kMaxOffered = 200;

// The length of the start two texts share.
size_t SharedStart(std::string_view a, std::string_view b) {
  size_t length = 0;
  while (length < a.size() && length < b.size() && a[length] == b[length]) ++length;
  return length;
}

// The shown names that begin with the word completed, at most kMaxOffered
// of them, in the order given. Readline puts on the line the start all
// offers share, so a list cut short must share no more than the whole list
// does: its last place goes to a name that differs where the whole list's
// shared start ends.
void OfferNames(const Request& request, const std::vector<std::string>& names, json* words) {
  std::vector<std::string> offered;
  std::string differing;  // a name beyond the cut that ends the shared start soonest
  size_t shared = std::string::npos;
  for (const std::string& name : names) {
    std::string shown = Shown(request, name);
    if (shown.compare(0, request.completed.size(), request.completed) != 0) continue;
    if (offered.empty()) shared = shown.size();
    const size_t with_first = SharedStart(offered.empty() ? shown : offered.front(), shown);
    if (offered.size() < kMaxOffered) {
      shared = std::min(shared, with_first);
      offered.push_back(std::move(shown));
    } else if (with_first < shared) {
      shared = with_first;
      differing = std::move(shown);
    }
  }
  if (!differing.empty()) offered.back() = std::move(differing);
  for (std::string& name : offered) words->push_back(std::move(name));
}

// The long names of an option as CLI11 takes them ("-h,--help").
void AddLongNames(std::string_view names, json* words) {
  while (!names.empty()) {
    const size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    if (name.substr(0, 2) == "--") words->push_back(std::string(name));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
}

// The options of the tool, or of the command named, as --help lists them.
json OptionsOf(const std::vector<std::string>& words) {
  json options = json::array();
  const CommandRow* row = words.size() > 1 ? RowNamed(words[1]) : nullptr;
  if (words.size() > 1 && row == nullptr) return options;
  if (row == nullptr) AddLongNames(kVersionFlag, &options);
  AddLongNames(kHelpFlag, &options);
  for (const OptionRow& option : row == nullptr ? kToolOptions : row->options) AddLongNames(option.names, &options);
  return options;
}

const char* TakesName(Takes takes) {
  switch (takes) {
    case Takes::kFile: return "file";
    case Takes::kDirectory: return "directory";
    case Takes::kCodePage: return "codepage";
    default: return "text";
  }
}

// Each option of the tool and of every command that takes a value, as
// four words: the command ("" for the tool's), the option, whether its
// value must be given ("required") or may be left out ("optional"), and
// what it names ("file", "directory", "codepage", "text").
void AddOptionValues(const char* command, const std::vector<OptionRow>& options, json* words) {
  for (const OptionRow& option : options) {
    const std::string value = option.value;
    if (value.empty()) continue;
    json names = json::array();
    AddLongNames(option.names, &names);
    for (const json& name : names) {
      for (const json& word : {json(command), name, json(value.front() == '[' ? "optional" : "required"),
                               json(TakesName(option.takes))}) {
        words->push_back(word);
      }
    }
  }
}

// The names the next argument of a command takes, from the profile.
void OfferArgument(const Request& request, Takes takes, json* words) {
  const ProfileViewScope one_version;
  if (takes == Takes::kProduct) OfferNames(request, ProductNames(request.library_name), words);
  if (takes == Takes::kKeyOfProduct) {
    std::string product;
    Result failure;
    if (ReadBytes(request, request.words[1], "product", &product, &failure)) {
      OfferNames(request, KeyNames(request.library_name, product), words);
    }
  }
  if (takes == Takes::kKey) {
    std::vector<std::string> keys;
    for (const std::string& product : ProductNames(request.library_name)) {
      for (std::string& key : KeyNames(request.library_name, product)) keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    OfferNames(request, keys, words);
  }
}

// What the argument at that position of a command names.
Takes TakesAt(const CommandRow* row, size_t position) {
  if (row == nullptr || position >= row->arguments.size()) return Takes::kNothing;
  return row->arguments[position].takes;
}

}  // namespace

// What may come next on a command line, for the completion: without a
// command the commands; after one, the names its next argument takes (the
// profile's products or keys, shown as they are typed back), or that a
// file comes there, or nothing. The words are the command and the
// arguments typed before the one completed, options left out.
//
// A first word "-" asks for options instead: the tool's, or those of the
// command after it; --values asks which options take a value.
Result Complete(const Request& request) {
  json words = json::array();
  if (request.option_values) {
    AddOptionValues("", kToolOptions, &words);
    for (const CommandRow& row : kCommandTable) AddOptionValues(row.name, row.options, &words);
    return Found({{"offer", "options"}, {"words", words}});
  }
  if (!request.words.empty() && request.words[0] == "-") {
    return Found({{"offer", "names"}, {"words", OptionsOf(request.words)}});
  }
  if (request.words.empty()) {
    for (const CommandRow& row : kCommandTable) {
      if (!row.hidden) words.push_back(row.name);
    }
    return Found({{"offer", "names"}, {"words", words}});
  }
  const Takes takes = TakesAt(RowNamed(request.words[0]), request.words.size() - 1);
  if (takes == Takes::kFile) return Found({{"offer", "files"}, {"words", words}});
  OfferArgument(request, takes, &words);
  return Found({{"offer", takes == Takes::kNothing || takes == Takes::kValue ? "none" : "names"}, {"words", words}});
}

// The completion reads names one after another, each ended by a zero byte
// (no shown name holds one), after the kind of what it is offered.
void PrintOffer(const Request&, const json& found) {
  const std::string kind = found["offer"].get<std::string>();
  std::fwrite(kind.c_str(), 1, kind.size() + 1, stdout);
  for (const json& word : found["words"]) {
    const std::string text = word.get<std::string>();
    std::fwrite(text.c_str(), 1, text.size() + 1, stdout);
  }
}

}  // namespace zdrel::tool
