// Taking a key or a section out of arbitrary bytes. Input: section and key
// separated by zero bytes, then the file. The promise checked: a removal
// takes whole lines and only those of that key (in the section that is
// read) or of that section (every one of its name, header to next header),
// keeps every other byte in its order, and leaves the key or section
// missing; nullopt exactly when there was nothing to take. Which lines
// should go is decided here from the lines' kinds alone, apart from the
// code under test, so that both must agree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "fuzz_input.h"
#include "privateprofile/ini_text.h"

namespace {

namespace ini = zdrel::ini_text;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsKeyLine(const ini::Line& line) {
  return line.kind == ini::LineKind::kEntry || line.kind == ini::LineKind::kKeyWithoutValue;
}

std::vector<ini::Line> LinesOf(std::string_view text) {
  std::vector<ini::Line> lines;
  for (size_t pos = 0; pos < text.size();) {
    lines.push_back(ini::ScanLine(text, pos));
    Check(lines.back().next > pos && lines.back().next <= text.size());
    pos = lines.back().next;
  }
  return lines;
}

// The text rebuilt from the lines that stay, and whether any went.
std::optional<std::string> Expected(std::string_view text, const std::vector<ini::Line>& lines,
                                    const std::vector<bool>& removed) {
  std::string kept;
  bool any = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    any = any || removed[i];
    if (!removed[i]) kept.append(text.substr(lines[i].begin, lines[i].next - lines[i].begin));
  }
  if (!any) return std::nullopt;
  return kept;
}

void CheckWithoutKey(std::string_view text, std::string_view section, std::string_view key) {
  const std::vector<ini::Line> lines = LinesOf(text);
  std::vector<bool> removed(lines.size(), false);
  // Only the first section of the name is read, so only it loses lines.
  int seen = 0;  // 0 before the section, 1 inside it, 2 after it
  for (size_t i = 0; i < lines.size(); ++i) {
    const ini::Line& line = lines[i];
    if (line.kind == ini::LineKind::kSection) {
      if (seen == 1) seen = 2;
      if (seen == 0 && zdrel::EqualNoCase(ini::Slice(text, line.name), section)) seen = 1;
      continue;
    }
    removed[i] = seen == 1 && IsKeyLine(line) && zdrel::EqualNoCase(ini::Slice(text, line.name), key);
  }
  const std::optional<std::string> got = ini::WithoutKey(text, section, key);
  Check(got == Expected(text, lines, removed));
  if (got) Check(!ini::FindValue(*got, section, key).has_value());
}

void CheckWithoutSection(std::string_view text, std::string_view section) {
  const std::vector<ini::Line> lines = LinesOf(text);
  std::vector<bool> removed(lines.size(), false);
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == ini::LineKind::kSection) {
      inside = zdrel::EqualNoCase(ini::Slice(text, lines[i].name), section);
    }
    removed[i] = inside;
  }
  const std::optional<std::string> got = ini::WithoutSection(text, section);
  Check(got == Expected(text, lines, removed));
  if (got) Check(!ini::FindSection(*got, section).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zdrel::fuzz::FuzzInput input(data, size);
  const std::string section(input.Field());
  const std::string key(input.Field());
  const zdrel::fuzz::ExactCopy file(input.Rest());
  const std::string_view text(file.c_str(), input.Rest().size());
  CheckWithoutKey(text, section, key);
  CheckWithoutSection(text, section);
  return 0;
}
