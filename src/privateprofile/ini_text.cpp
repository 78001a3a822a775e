#include "privateprofile/ini_text.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "common/ascii.h"

namespace zdrel::ini_text {
namespace {

// The first CR or LF from begin, eight bytes a step: a cold read scans
// every byte of the profile for its line ends, and find_first_of would
// test each byte against the set through a call. A byte of the word is a
// line end when it equals '\n' or '\r' (the classic test for a zero byte
// after an exclusive or); the lowest such byte is the first.
size_t FindLineEnd(std::string_view text, size_t begin) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTopBits = 0x8080808080808080ull;
  size_t pos = begin;
  for (; pos + 8 <= text.size(); pos += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    const uint64_t lf = word ^ ('\n' * kOnes);
    const uint64_t cr = word ^ ('\r' * kOnes);
    const uint64_t found = ((lf - kOnes) & ~lf & kTopBits) | ((cr - kOnes) & ~cr & kTopBits);
    // The borrow of a lower match can mark a byte above it falsely, never
    // one below: the lowest mark is exact.
    if (found != 0) return pos + static_cast<size_t>(__builtin_ctzll(found)) / 8;
  }
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '\n' || text[pos] == '\r') return pos;
  }
  return std::string_view::npos;
}

Span Trim(std::string_view text, Span span) {
  while (span.begin < span.end && IsBlank(text[span.begin])) ++span.begin;
  while (span.end > span.begin && IsBlank(text[span.end - 1])) --span.end;
  return span;
}

bool IsKey(LineKind kind) { return kind == LineKind::kEntry || kind == LineKind::kKeyWithoutValue; }

void ClassifyContent(std::string_view text, Span content, Line* line) {
  const char first = text[content.begin];
  if (first == ';') {
    line->kind = LineKind::kComment;
    return;
  }
  // Without its "]" a "[" starts no section, as with Windows: the line is
  // read as any other line of the section it stands in.
  const size_t close = first == '[' ? text.substr(0, content.end).find(']', content.begin + 1)
                                    : std::string_view::npos;
  if (close != std::string_view::npos) {
    line->kind = LineKind::kSection;
    line->name = Trim(text, {content.begin + 1, close});
    return;
  }
  const size_t equals = text.substr(0, content.end).find('=', content.begin);
  if (equals == std::string_view::npos) {
    // Windows takes such a line for a key without a value rather than
    // skipping it, and the same file must mean the same thing here.
    line->kind = LineKind::kKeyWithoutValue;
    line->name = content;
    return;
  }
  line->kind = LineKind::kEntry;
  line->name = Trim(text, {content.begin, equals});
  line->value = Trim(text, {equals + 1, content.end});
}

// The first line of the key, with or without a value: the first one wins.
std::optional<Line> FindKeyLine(std::string_view text, const SectionBody& body,
                                std::string_view key) {
  for (size_t pos = body.begin; pos < body.end;) {
    const Line line = ScanLine(text, pos);
    if (IsKey(line.kind) && EqualNoCase(Slice(text, line.name), key)) return line;
    pos = line.next;
  }
  return std::nullopt;
}

// The line end new lines get: the one that ends the file's first line, so
// that a file keeps one kind of line end; CRLF in a file that has none yet,
// as Windows writes a new file, so that a profile made from empty has the
// same bytes on every platform.
std::string_view LineEndOf(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) return "\r\n";
  if (text[end] == '\n') return "\n";
  return (end + 1 < text.size() && text[end + 1] == '\n') ? "\r\n" : "\r";
}

bool EndsWithLineEnd(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

std::string EntryLine(std::string_view key, std::string_view value, std::string_view line_end) {
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append(line_end);
  return line;
}

// The text with the bytes of span replaced by parts, made in one
// allocation and one pass: a profile of a megabyte is copied once, not
// copied and then moved up behind a longer value.
std::string Spliced(std::string_view text, Span span, std::initializer_list<std::string_view> parts) {
  size_t length = text.size() - (span.end - span.begin);
  for (const std::string_view part : parts) length += part.size();
  std::string result;
  result.reserve(length);
  result.append(text.substr(0, span.begin));
  for (const std::string_view part : parts) result.append(part);
  result.append(text.substr(span.end));
  return result;
}

std::string WithNewSection(std::string_view text, std::string_view section, std::string_view key,
                           std::string_view value) {
  const std::string_view line_end = LineEndOf(text);
  std::string result(text);
  if (!result.empty() && !EndsWithLineEnd(result)) result.append(line_end);
  result.append("[").append(section).append("]").append(line_end);
  result.append(EntryLine(key, value, line_end));
  return result;
}

// A name with a blank at either end would be written with it and read back
// without it, so that its entry could never be found again.
bool HasBlankEnd(std::string_view name) {
  return !name.empty() && (IsBlank(name.front()) || IsBlank(name.back()));
}

}  // namespace

Line ScanLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  const size_t line_end = FindLineEnd(text, begin);
  line.has_line_end = line_end != std::string_view::npos;
  line.end = line.has_line_end ? line_end : text.size();
  line.next = line.end;
  if (line.has_line_end) {
    const bool crlf = text[line_end] == '\r' && line_end + 1 < text.size() && text[line_end + 1] == '\n';
    line.next = line_end + (crlf ? 2 : 1);
  }
  const Span content = Trim(text, {begin, line.end});
  if (content.empty()) {
    line.kind = LineKind::kBlank;
  } else {
    ClassifyContent(text, content, &line);
  }
  return line;
}

std::optional<SectionBody> FindSection(std::string_view text, std::string_view section) {
  std::optional<SectionBody> body;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      if (body) {
        body->end = line.begin;
        return body;
      }
      if (EqualNoCase(Slice(text, line.name), section)) {
        body.emplace();
        body->begin = line.next;
        body->last_key = line;
      }
    } else if (body && IsKey(line.kind)) {
      body->last_key = line;
    }
  }
  if (body) body->end = text.size();
  return body;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return std::nullopt;
  const std::optional<Line> line = FindKeyLine(text, *body, key);
  if (!line || line->kind != LineKind::kEntry) return std::nullopt;
  return ValueAsRead(text, *line);
}

std::string_view ValueAsRead(std::string_view text, const Line& line) {
  std::string_view value = Slice(text, line.value);
  // One pair of quotes around a value is taken off, as Windows does: double
  // quotes, and single ones too.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsWritableSection(std::string_view section) {
  return section.find_first_of("\r\n]") == std::string_view::npos && !HasBlankEnd(section);
}

// An empty key, or one that begins as a header or a comment does, would make
// a line that reads as no key at all.
bool IsWritableKey(std::string_view key) {
  return !key.empty() && key.front() != '[' && key.front() != ';' && !HasBlankEnd(key) &&
         key.find_first_of("\r\n=") == std::string_view::npos;
}

bool IsWritableValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

std::optional<std::string> WithoutKey(std::string_view text, std::string_view section, std::string_view key) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return std::nullopt;
  std::string result(text.substr(0, body->begin));
  bool removed = false;
  for (size_t pos = body->begin; pos < body->end;) {
    const Line line = ScanLine(text, pos);
    if (IsKey(line.kind) && EqualNoCase(Slice(text, line.name), key)) {
      removed = true;
    } else {
      result.append(text.substr(line.begin, line.next - line.begin));
    }
    pos = line.next;
  }
  if (!removed) return std::nullopt;
  result.append(text.substr(body->end));
  return result;
}

std::optional<std::string> WithoutSection(std::string_view text, std::string_view section) {
  std::string result;
  bool removing = false;
  bool removed = false;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    if (line.kind == LineKind::kSection) {
      removing = EqualNoCase(Slice(text, line.name), section);
      removed = removed || removing;
    }
    if (!removing) result.append(text.substr(line.begin, line.next - line.begin));
    pos = line.next;
  }
  if (!removed) return std::nullopt;
  return result;
}

std::string WithEntry(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return WithNewSection(text, section, key, value);

  if (const std::optional<Line> line = FindKeyLine(text, *body, key)) {
    if (line->kind == LineKind::kEntry) return Spliced(text, line->value, {value});
    return Spliced(text, {line->name.end, line->name.end}, {"=", value});
  }

  const std::string_view line_end = LineEndOf(text);
  const Line& anchor = body->last_key;
  return Spliced(text, {anchor.next, anchor.next},
                 {anchor.has_line_end ? std::string_view() : line_end, key, "=", value, line_end});
}

}  // namespace zdrel::ini_text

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
