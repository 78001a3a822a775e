#include "privateprofile/content_check.h"

#include <string>

#include "common/ascii.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/text_encoding.h"

namespace zdrel::content_check {
namespace {

using ini_text::Line;
using ini_text::LineKind;

// The edit in the names of the working text.
struct Edit {
  std::string section;
  std::optional<std::string> key;  // none: the section is removed
};

// The lines of a text that the comparison looks at, one at a time: the
// entries and comments inside a section (a comment is no entry, but a
// person's words, which a cut rewrite loses too), but not those of the
// edit.
class EntryLines {
 public:
  EntryLines(std::string_view text, const Edit& edit) : text_(text), edit_(edit) {}

  // The next such line, or none at the end of the text.
  std::optional<Line> Next() {
    while (pos_ < text_.size()) {
      const Line line = ini_text::ScanLine(text_, pos_);
      pos_ = line.next;
      if (line.kind == LineKind::kSection) {
        section_ = ini_text::Slice(text_, line.name);
        in_section_ = true;
        in_edited_section_ = EqualNoCase(section_, edit_.section);
        continue;
      }
      const bool compared =
          line.kind == LineKind::kEntry || line.kind == LineKind::kKeyWithoutValue || line.kind == LineKind::kComment;
      if (!in_section_ || !compared || (in_edited_section_ && !edit_.key)) continue;
      if (in_edited_section_ && line.kind != LineKind::kComment &&
          EqualNoCase(ini_text::Slice(text_, line.name), *edit_.key)) {
        continue;
      }
      return line;
    }
    return std::nullopt;
  }

  std::string_view section() const { return section_; }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  const Edit& edit_;
  size_t pos_ = 0;
  std::string_view section_;
  bool in_section_ = false;
  bool in_edited_section_ = false;
};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A comment's words, as a rewrite may lay them out: Windows' service reads
// a comment with an "=" as any key and value, and writes it back without
// the blanks around either ("  ; a = b" comes back "; a=b").
bool SameComment(std::string_view old_line, std::string_view new_line) {
  const size_t old_equals = old_line.find('=');
  const size_t new_equals = new_line.find('=');
  if ((old_equals == std::string_view::npos) != (new_equals == std::string_view::npos)) return false;
  if (old_equals == std::string_view::npos) return TrimBlanks(old_line) == TrimBlanks(new_line);
  return TrimBlanks(old_line.substr(0, old_equals)) == TrimBlanks(new_line.substr(0, new_equals)) &&
         TrimBlanks(old_line.substr(old_equals + 1)) == TrimBlanks(new_line.substr(new_equals + 1));
}

bool SameEntry(const EntryLines& old_lines, const Line& old_line, const EntryLines& new_lines, const Line& new_line) {
  if (old_line.kind != new_line.kind || old_lines.section() != new_lines.section()) return false;
  if (old_line.kind == LineKind::kComment) {
    return SameComment(old_lines.text().substr(old_line.begin, old_line.end - old_line.begin),
                       new_lines.text().substr(new_line.begin, new_line.end - new_line.begin));
  }
  return
         ini_text::Slice(old_lines.text(), old_line.name) == ini_text::Slice(new_lines.text(), new_line.name) &&
         ini_text::ValueAsRead(old_lines.text(), old_line) == ini_text::ValueAsRead(new_lines.text(), new_line);
}

// Every entry of the old text but the edit's, in order, and nothing more.
bool SameEntriesBesideTheEdit(std::string_view old_text, std::string_view new_text, const Edit& edit) {
  EntryLines old_lines(old_text, edit);
  EntryLines new_lines(new_text, edit);
  for (;;) {
    const std::optional<Line> old_line = old_lines.Next();
    const std::optional<Line> new_line = new_lines.Next();
    if (!old_line || !new_line) return !old_line && !new_line;
    if (!SameEntry(old_lines, *old_line, new_lines, *new_line)) return false;
  }
}

// What a reader reads of the line the service writes for key = value.
std::string ValueAsWritten(std::string_view key, std::string_view value) {
  const std::string line = std::string(key) + "=" + std::string(value);
  const Line scanned = ini_text::ScanLine(line, 0);
  return std::string(ini_text::ValueAsRead(line, scanned));
}

bool EditIsRead(std::string_view new_text, const Edit& edit, std::optional<std::string_view> value) {
  if (!edit.key) return !ini_text::FindSection(new_text, edit.section);
  const std::optional<std::string_view> found = ini_text::FindValue(new_text, edit.section, *edit.key);
  if (!value) return !found;
  return found && *found == ValueAsWritten(*edit.key, *value);
}

}  // namespace

bool HoldsOldContentWithEntry(std::string_view old_bytes, std::string_view new_bytes, std::string_view section,
                              std::optional<std::string_view> key, std::optional<std::string_view> value) noexcept {
  try {
    const text_encoding::WorkingText old_text = text_encoding::Decode(old_bytes);
    const text_encoding::WorkingText new_text = text_encoding::Decode(new_bytes);
    // The service keeps a file's encoding; an empty old file has none yet.
    if (!old_bytes.empty() && old_text.encoding != new_text.encoding) return false;
    const text_encoding::Encoding encoding = new_text.encoding;
    Edit edit{text_encoding::FromAnsi(encoding, section), std::nullopt};
    if (key) edit.key = text_encoding::FromAnsi(encoding, *key);
    const std::optional<std::string> edited_value =
        value ? std::optional<std::string>(text_encoding::FromAnsi(encoding, *value)) : std::nullopt;
    return SameEntriesBesideTheEdit(old_text.text, new_text.text, edit) &&
           EditIsRead(new_text.text, edit, edited_value);
  } catch (...) {
    return false;
  }
}

}  // namespace zdrel::content_check
