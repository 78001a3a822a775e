// The edits of many entries or sections in one pass over the text, for the
// tool's loads and removals: the same text as the one-entry edits of
// ini_text.cpp would make one after another, at the cost of one copy.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ascii.h"
#include "privateprofile/ini_text.h"

namespace zdrel::ini_text {
namespace {

// A name as the tables of a batch compare it: ASCII letters small.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

// One entry of a batch: the key as first given (WithEntry never changes a
// key's spelling once written) and the value last given.
struct BatchEntry {
  std::string_view key;
  std::string_view value;
  bool written = false;
};

// The entries of one section of a batch, in the order of their first
// mention.
struct BatchSection {
  std::string_view name;  // as first given: a new section's header is written so
  std::vector<BatchEntry> entries;
  std::unordered_map<std::string, size_t> entry_of_key;  // folded key: its place in entries
  bool found = false;
};

std::vector<BatchSection> GroupedBySection(const std::vector<NewEntry>& entries,
                                           std::unordered_map<std::string, size_t>* out_section_of_name) {
  std::vector<BatchSection> sections;
  for (const NewEntry& entry : entries) {
    const auto [at, added] = out_section_of_name->emplace(Folded(entry.section), sections.size());
    if (added) sections.push_back({entry.section, {}, {}, false});
    BatchSection& section = sections[at->second];
    const auto [key_at, key_added] = section.entry_of_key.emplace(Folded(entry.key), section.entries.size());
    if (key_added) {
      section.entries.push_back({entry.key, entry.value, false});
    } else {
      section.entries[key_at->second].value = entry.value;
    }
  }
  return sections;
}

// The lines of the entries of a section not yet written, as WithEntry adds
// them one after another.
void AppendUnwritten(BatchSection* section, std::string_view line_end, std::string* out) {
  for (BatchEntry& entry : section->entries) {
    if (entry.written) continue;
    out->append(entry.key).append("=").append(entry.value).append(line_end);
    entry.written = true;
  }
}

// A key line of a section the batch edits, with its new value when it is
// the key's first line there.
void AppendKeyLine(std::string_view text, const Line& line, BatchSection* section, std::string* out) {
  const auto at = section->entry_of_key.find(Folded(Slice(text, line.name)));
  if (at == section->entry_of_key.end() || section->entries[at->second].written) {
    out->append(text.substr(line.begin, line.next - line.begin));
    return;
  }
  BatchEntry& entry = section->entries[at->second];
  entry.written = true;
  if (line.kind == LineKind::kEntry) {
    out->append(text.substr(line.begin, line.value.begin - line.begin)).append(entry.value);
    out->append(text.substr(line.value.end, line.next - line.value.end));
  } else {
    out->append(text.substr(line.begin, line.name.end - line.begin)).append("=").append(entry.value);
    out->append(text.substr(line.name.end, line.next - line.name.end));
  }
}

}  // namespace

// One pass over the lines. In the first section of each name the batch
// edits, each key's first line takes its value; the lines after the
// section's last key (comments, blank lines) are held back until the
// section ends, so that new entries go before them as WithEntry puts them.
// Sections the text lacks follow at its end.
std::string WithEntries(std::string_view text, const std::vector<NewEntry>& entries) {
  std::unordered_map<std::string, size_t> section_of_name;
  std::vector<BatchSection> sections = GroupedBySection(entries, &section_of_name);
  std::unordered_set<std::string> seen_sections;
  const std::string_view line_end = LineEndOf(text);
  std::string result;
  result.reserve(text.size() + text.size() / 8 + 64);
  std::string held_back;
  BatchSection* editing = nullptr;
  bool last_key_ends_line = true;
  const auto end_section = [&]() {
    if (editing == nullptr) return;
    const bool any_unwritten = std::any_of(editing->entries.begin(), editing->entries.end(),
                                           [](const BatchEntry& entry) { return !entry.written; });
    if (any_unwritten && !last_key_ends_line) result.append(line_end);
    AppendUnwritten(editing, line_end, &result);
    editing = nullptr;
  };
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      end_section();
      result.append(held_back);
      held_back.clear();
      const std::string name = Folded(Slice(text, line.name));
      if (seen_sections.insert(name).second) {
        const auto at = section_of_name.find(name);
        if (at != section_of_name.end()) {
          editing = &sections[at->second];
          editing->found = true;
          last_key_ends_line = line.has_line_end;
        }
      }
      result.append(text.substr(line.begin, line.next - line.begin));
    } else if (editing != nullptr && IsKey(line.kind)) {
      result.append(held_back);
      held_back.clear();
      AppendKeyLine(text, line, editing, &result);
      last_key_ends_line = line.has_line_end;
    } else if (editing != nullptr) {
      held_back.append(text.substr(line.begin, line.next - line.begin));
    } else {
      result.append(text.substr(line.begin, line.next - line.begin));
    }
  }
  end_section();
  result.append(held_back);
  for (BatchSection& section : sections) {
    if (section.found) continue;
    if (!result.empty() && !EndsWithLineEnd(result)) result.append(line_end);
    result.append("[").append(section.name).append("]").append(line_end);
    AppendUnwritten(&section, line_end, &result);
  }
  return result;
}

std::string WithoutSections(std::string_view text, const std::vector<std::string>& names) {
  std::unordered_set<std::string> removed;
  for (const std::string& name : names) removed.insert(Folded(name));
  std::string result;
  result.reserve(text.size());
  bool removing = false;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    if (line.kind == LineKind::kSection) removing = removed.count(Folded(Slice(text, line.name))) != 0;
    if (!removing) result.append(text.substr(line.begin, line.next - line.begin));
    pos = line.next;
  }
  return result;
}

}  // namespace zdrel::ini_text
