/*
 * Scans a profile's text once, line by line, reporting what is shadowed, malformed or refused, and
 * remembers sections, products and entries for the checks that need the whole file. Those run
 * after the scan, because [Products] may stand below the sections it lists; they also read the
 * listed products' entries back through the library. CheckProfile then puts the findings in line
 * order. Check turns them into JSON with a status, and PrintFindings writes that JSON as plain
 * lines.
 */
#include "check.h"

#include <algorithm>
#include <map>
#include <set>

#include "arguments.h"
#include "common/ascii.h"
#include "failures.h"
#include "platform.h"
#include "printer.h"
#include "profile/private_profile.h"
#include "privateprofile/ini_text.h"
#include "profile/registry.h"
#include "profile_access.h"

namespace zdrel::tool {
namespace {

using ini_text::Line;
using ini_text::LineKind;

// Section and key names are folded here before they serve as map keys, so [Beta] and [beta] meet
// in one entry. Messages keep the spelling of the file.
std::string Lower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Whether bytes beyond ASCII are there and all of them make well-formed
// UTF-8 sequences: in a single-byte code page text seldom does (a capital
// A with tilde before a fraction, say).
bool LooksLikeUtf8(std::string_view text) {
  bool beyond_ascii = false;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length. A stray continuation byte, C0 and C1 (overlong forms) and F5
    // upward (past U+10FFFF) give 0. "caf" and E9, as cp1252 stores it, asks for three bytes where
    // one is left and fails; "caf" and C3 A9 passes.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    beyond_ascii = true;
    i += length;
  }
  // Plain ASCII ends here with false, since it reads the same either way and is nothing to report.
  return beyond_ascii;
}

// Adds the quotes but escapes nothing: Check passes each whole message through Shown, and escaping
// here as well would double the backslashes.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

// One pass over the lines, with what the checks of later lines need.
class Doctor {
 public:
  // Keeps references to text and profile, so both must outlive the Doctor.
  Doctor(const std::string& text, const std::string& profile, bool single_byte)
      : text_(text), profile_(profile), single_byte_(single_byte) {}

  // Good for one call: the findings are moved out at the end. Every line is counted, also those
  // Look ignores, so that the numbers match the file's.
  std::vector<Finding> Run() {
    size_t number = 0;
    for (size_t pos = 0; pos < text_.size();) {
      const Line line = ini_text::ScanLine(text_, pos);
      ++number;
      Look(line, number);
      pos = line.next;
    }
    CheckSectionsAgainstProducts();
    return std::move(findings_);
  }

 private:
  void Add(size_t line, const char* kind, std::string message) {
    findings_.push_back({line, kind, std::move(message)});
  }

  void Look(const Line& line, size_t number) {
    switch (line.kind) {
      case LineKind::kSection: return Section(line, number);
      case LineKind::kEntry: return Key(line, number);
      case LineKind::kKeyWithoutValue: return KeyWithoutValue(line, number);
      default: return;
    }
  }

  void Section(const Line& line, size_t number) {
    const std::string name(ini_text::Slice(text_, line.name));
    section_ = Lower(name);
    in_shadowed_section_ = !first_section_line_.emplace(section_, number).second;
    if (in_shadowed_section_) {
      Add(number, "shadowed-section",
          "section [" + name + "] again: the first one, on line " +
              std::to_string(first_section_line_[section_]) + ", is read and this one never is");
      return;
    }
    // Reached only for the first section of a name; the entries that follow take their section
    // from the back of this list.
    section_names_.push_back(name);
  }

  bool InSection(size_t number) {
    // section_ alone cannot tell, as a header with an empty name leaves it empty too; the map has
    // an entry as soon as any header was seen.
    if (!section_.empty() || !first_section_line_.empty()) return true;
    Add(number, "outside-section", "outside any section: nothing reads it");
    return false;
  }

  // Records the name as well as asking about it, so it must be called once per line. A third entry
  // of the same key is reported against the first, not the second.
  bool SeenBefore(const std::string& name, size_t number) {
    const auto [where, added] = first_key_line_[section_].emplace(Lower(name), number);
    if (added) return false;
    Add(number, "shadowed-key",
        Quoted(name) + " again in its section: line " + std::to_string(where->second) +
            " is read and this one never is");
    return true;
  }

  void KeyWithoutValue(const Line& line, size_t number) {
    if (!InSection(number) || in_shadowed_section_) return;
    const std::string name(ini_text::Slice(text_, line.name));
    if (name[0] == '[') {
      Add(number, "unclosed-header", Quoted(name) + " has no \"]\": it starts no section");
    } else {
      Add(number, "no-equals",
          Quoted(name) + " has no \"=\": it reads as an empty value and hides any later entry of that key");
    }
    // A key without "=" is recorded like any other, so a later entry of that key is reported as
    // shadowed by this line. If it repeats an earlier key itself, it gets both findings.
    SeenBefore(name, number);
  }

  void Key(const Line& line, size_t number) {
    if (!InSection(number) || in_shadowed_section_) return;
    const std::string name(ini_text::Slice(text_, line.name));
    // Leaves before SeenBefore, so several entries without a key are each reported as such and not
    // as shadowing one another.
    if (name.empty()) {
      Add(number, "empty-key", "an entry without a key: nothing reads it");
      return;
    }
    if (SeenBefore(name, number)) return;
    // The name is not empty here, so the line has a last byte to look at.
    if (IsBlank(text_[line.end - 1])) {
      Add(number, "trailing-blank", "the value of " + Quoted(name) + " ends in a blank, which is not part of it");
    }
    // Only the name counts, not the value: Delta=0 still lists Delta, so its section is not
    // reported. A refused name is not added, and a section of that name is then reported as
    // unlisted too.
    if (section_ == "products") {
      if (const char* problem = ProductNameProblem(name.c_str())) {
        Add(number, "refused-name", "product " + Quoted(name) + " would be refused: " + problem);
      } else {
        products_.push_back(name);
      }
      return;
    }
    if (const char* problem = KeyNameProblem(name.c_str())) {
      Add(number, "refused-name", "key " + Quoted(name) + " would be refused: " + problem);
      return;
    }
    entries_.push_back({section_names_.back(), name, number});
  }

  // A product listed without a section is no fault: register makes one,
  // and remove leaves one withdrawn. A section no product lists is one:
  // nothing reads its values.
  void CheckSectionsAgainstProducts() {
    std::set<std::string> listed;
    for (const auto& product : products_) listed.insert(Lower(product));
    for (const std::string& name : section_names_) {
      if (Lower(name) != "products" && listed.count(Lower(name)) == 0) {
        Add(first_section_line_[Lower(name)], "unlisted-section",
            "section [" + name + "] belongs to no product listed in [Products]");
      }
    }
    for (const PendingEntry& entry : entries_) {
      // The section itself has been reported already; its entries would only repeat that.
      if (listed.count(Lower(entry.section)) == 0) continue;
      // Reads through the library from the profile, not from text_. Check opens its
      // ProfileViewScope before it reads the text, so the scope spans both reads.
      const Entry read = ReadEntry(profile_, entry.section, entry.key);
      if (!read.decodes) {
        Add(entry.line, "does-not-decode",
            Quoted(entry.key) + " in [" + entry.section + "] does not decode under its key name");
      } else if (single_byte_ && LooksLikeUtf8(read.value)) {
        Add(entry.line, "utf8-in-code-page",
            "the value of " + Quoted(entry.key) + " in [" + entry.section + "] looks like UTF-8, and reads as " +
                Quoted(read.value) + " in the profile's code page");
      }
    }
  }

  // An entry put aside until the products are known, with its line for the finding.
  struct PendingEntry {
    std::string section;
    std::string key;
    size_t line;
  };

  const std::string& text_;
  const std::string& profile_;
  const bool single_byte_;
  std::vector<Finding> findings_;
  std::string section_;  // lower case; empty before the first header
  bool in_shadowed_section_ = false;
  // First spellings in file order, shadowed sections left out.
  std::vector<std::string> section_names_;
  std::map<std::string, size_t> first_section_line_;
  // Folded section name, then folded key, to the line of the key's first appearance.
  std::map<std::string, std::map<std::string, size_t>> first_key_line_;
  std::vector<std::string> products_;
  std::vector<PendingEntry> entries_;
};

}  // namespace

std::vector<Finding> CheckProfile(const std::string& text, const std::string& profile, bool single_byte_code_page) {
  std::vector<Finding> findings = Doctor(text, profile, single_byte_code_page).Run();
  // Findings about sections and decoding are added after the scan and have to move up to their
  // lines. A stable sort keeps several findings of one line in the order they were made.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return findings;
}

using json = nlohmann::ordered_json;

Result Check(const Request& request) {
  const ProfileViewScope one_version;
  std::string text;
  if (!platform::ReadProfileText(request.profile, &text)) {
    return Failed(kNotFoundOrRefused, "unreadable-profile", "the profile cannot be read: " + request.profile,
                  request.profile);
  }
  json findings = json::array();
  // With no code page selected, the profile is treated as one of a single-byte code page, so the
  // UTF-8 check applies there too.
  for (const Finding& finding : CheckProfile(text, request.library_name, !request.code_page->selected() || request.code_page->single_byte())) {
    findings.push_back({{"line", finding.line}, {"kind", finding.kind}, {"message", Shown(request, finding.message)}});
  }
  // Added after the sorted findings, so it comes last although its line is 0.
  if (const char* problem = platform::SharingProblem(request.profile)) {
    findings.push_back({{"line", 0}, {"kind", "locks-stay-local"}, {"message", problem}});
  }
  Result result = Found(findings);
  // The findings stay in the result as data; only the status changes, so they can still be
  // printed.
  if (!findings.empty()) result.status = kNotFoundOrRefused;
  return result;
}

void PrintFindings(const Request&, const json& found) {
  if (found.empty()) tool::Line({"no problems found"});
  for (const json& finding : found) {
    const size_t line = finding["line"].get<size_t>();
    const std::string where = line > 0 ? "line " + std::to_string(line) + ": " : std::string();
    // Qualified, because plain Line would also find ini_text::Line, which the using declaration
    // above brings in.
    tool::Line({where, Text(finding["message"])});
  }
}

}  // namespace zdrel::tool
