#include "privateprofile/ini_text.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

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

std::string EntryLine(std::string_view key, std::string_view value, std::string_view line_end) {
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append(line_end);
  return line;
}

// The text with the bytes of span replaced by parts, made in one
// allocation and one pass: a profile of a megabyte is copied once, not
// copied and then moved up behind a longer value.
void Spliced(std::string_view text, Span span, std::initializer_list<std::string_view> parts, std::string* out) {
  size_t length = text.size() - (span.end - span.begin);
  for (const std::string_view part : parts) length += part.size();
  out->clear();
  out->reserve(length);
  out->append(text.substr(0, span.begin));
  for (const std::string_view part : parts) out->append(part);
  out->append(text.substr(span.end));
}

void WithNewSection(std::string_view text, std::string_view section, std::string_view key, std::string_view value,
                    std::string* out) {
  const std::string_view line_end = LineEndOf(text);
  out->assign(text);
  if (!out->empty() && !EndsWithLineEnd(*out)) out->append(line_end);
  out->append("[").append(section).append("]").append(line_end);
  out->append(EntryLine(key, value, line_end));
}

// A name with a blank at either end would be written with it and read back
// without it, so that its entry could never be found again.
bool HasBlankEnd(std::string_view name) {
  return !name.empty() && (IsBlank(name.front()) || IsBlank(name.back()));
}

}  // namespace

std::string_view LineEndOf(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) return "\r\n";
  if (text[end] == '\n') return "\n";
  return (end + 1 < text.size() && text[end + 1] == '\n') ? "\r\n" : "\r";
}

bool EndsWithLineEnd(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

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

void WithEntry(std::string_view text, std::string_view section, std::string_view key, std::string_view value,
               std::string* out_text) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return WithNewSection(text, section, key, value, out_text);

  if (const std::optional<Line> line = FindKeyLine(text, *body, key)) {
    if (line->kind == LineKind::kEntry) return Spliced(text, line->value, {value}, out_text);
    return Spliced(text, {line->name.end, line->name.end}, {"=", value}, out_text);
  }

  const std::string_view line_end = LineEndOf(text);
  const Line& anchor = body->last_key;
  Spliced(text, {anchor.next, anchor.next},
          {anchor.has_line_end ? std::string_view() : line_end, key, "=", value, line_end}, out_text);
}

std::string WithEntry(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  std::string result;
  WithEntry(text, section, key, value, &result);
  return result;
}

}  // namespace zdrel::ini_text
