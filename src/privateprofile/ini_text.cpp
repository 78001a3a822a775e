#include "privateprofile/ini_text.h"

#include "common/ascii.h"

namespace zdrel::ini {
namespace {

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
  if (first == '[') {
    line->kind = LineKind::kSection;
    const size_t close = text.substr(0, content.end).find(']', content.begin + 1);
    line->name = Trim(text, {content.begin + 1, close == std::string_view::npos ? content.end : close});
    return;
  }
  const size_t equals = text.substr(0, content.end).find('=', content.begin);
  if (equals == std::string_view::npos) {
    // Text without "=" is no entry: Windows neither lists nor reads it.
    line->kind = LineKind::kText;
    return;
  }
  line->kind = LineKind::kEntry;
  line->name = Trim(text, {content.begin, equals});
  line->value = Trim(text, {equals + 1, content.end});
}

// The line end new lines get: the file's own, judged by its first line.
std::string_view LineEndOf(std::string_view text) {
  const size_t newline = text.find('\n');
  if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
  return "\n";
}

// What closes a last line that has no LF: its own CR already stands for
// the start of a CRLF, so only the LF is added.
std::string_view LineEndToClose(std::string_view text) {
  return (!text.empty() && text.back() == '\r') ? "\n" : LineEndOf(text);
}

std::string EntryLine(std::string_view key, std::string_view value, std::string_view line_end) {
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append(line_end);
  return line;
}

// The kind of the last line of a text that ends with a line end.
LineKind LastLineKind(std::string_view text) {
  const size_t previous_end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
  return ScanLine(text, previous_end == std::string_view::npos ? 0 : previous_end + 1).kind;
}

std::string WithNewSection(std::string_view text, std::string_view section, std::string_view key,
                           std::string_view value) {
  const std::string_view line_end = LineEndOf(text);
  std::string result(text);
  if (!result.empty()) {
    if (result.back() != '\n') result.append(LineEndToClose(text));
    // A blank line between sections, unless the file already ends with one.
    if (LastLineKind(result) != LineKind::kBlank) result.append(line_end);
  }
  result.append("[").append(section).append("]").append(line_end);
  result.append(EntryLine(key, value, line_end));
  return result;
}

}  // namespace

Line ScanLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  const size_t newline = text.find('\n', begin);
  line.has_line_end = newline != std::string_view::npos;
  line.next = line.has_line_end ? newline + 1 : text.size();
  line.end = line.has_line_end ? newline : text.size();
  // A CR before the LF belongs to the line end, and so does a CR that ends
  // the file: a write that adds the LF must not change what the line says.
  if (line.end > begin && text[line.end - 1] == '\r') --line.end;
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
        body->last_entry = line;
      }
    } else if (body && line.kind == LineKind::kEntry) {
      body->last_entry = line;
    }
  }
  if (body) body->end = text.size();
  return body;
}

namespace {

std::optional<Line> FindEntryLine(std::string_view text, const SectionBody& body,
                                  std::string_view key) {
  for (size_t pos = body.begin; pos < body.end;) {
    const Line line = ScanLine(text, pos);
    if (line.kind == LineKind::kEntry && EqualNoCase(Slice(text, line.name), key)) return line;
    pos = line.next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return std::nullopt;
  const std::optional<Line> line = FindEntryLine(text, *body, key);
  if (!line) return std::nullopt;
  std::string_view value = Slice(text, line->value);
  // One pair of quotes around a value is taken off, as Windows does: double
  // quotes, and single ones too.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsWritableSection(std::string_view section) {
  return section.find_first_of("\r\n]") == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) { return key.find_first_of("\r\n=") == std::string_view::npos; }

bool IsWritableValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

std::string WithEntry(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return WithNewSection(text, section, key, value);

  std::string result(text);
  if (const std::optional<Line> line = FindEntryLine(text, *body, key)) {
    result.replace(line->value.begin, line->value.end - line->value.begin, value);
    return result;
  }

  const std::string_view line_end = LineEndOf(text);
  const Line& anchor = body->last_entry;
  std::string insertion = anchor.has_line_end ? std::string() : std::string(LineEndToClose(text));
  insertion.append(EntryLine(key, value, line_end));
  result.insert(anchor.next, insertion);
  return result;
}

}  // namespace zdrel::ini
