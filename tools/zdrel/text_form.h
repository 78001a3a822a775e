// How the tool shows the bytes of a profile and reads them back: values are
// bytes, and a terminal or a JSON reader wants text.
#ifndef ZDREL_TOOLS_ZDREL_TEXT_FORM_H
#define ZDREL_TOOLS_ZDREL_TEXT_FORM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zdrel::tool {

// Converts the 8-bit text of a Windows profile to and from UTF-8 through
// iconv, for --codepage. Without a code page both directions are the
// identity: bytes pass through unchanged.
class CodePage {
 public:
  // False when iconv knows no such code page.
  bool Select(const std::string& name);
  bool selected() const { return !name_.empty(); }
  // For display: the profile's bytes as UTF-8.
  std::string ToUtf8(std::string_view bytes) const;
  // For writing: UTF-8 as the profile's bytes; nullopt when a character has
  // no byte in the code page.
  std::optional<std::string> FromUtf8(std::string_view utf8) const;

 private:
  std::string name_;
};

// The shown form of bytes: printable ASCII as it is, a backslash as "\\",
// every other byte as "\xHH" (with a code page, the converted text's
// characters beyond ASCII as they are). Unescape reads that form back;
// nullopt for a backslash followed by anything else.
std::string Escape(std::string_view bytes, const CodePage& code_page);
std::optional<std::string> Unescape(std::string_view shown);

// "2026-12-23T06:30:27Z", or the number of seconds with raw.
std::string TimestampText(uint32_t timestamp, bool raw);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_TEXT_FORM_H
