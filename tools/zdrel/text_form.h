// How the tool shows the bytes of a profile and reads them back: values are
// bytes, and a terminal or a JSON reader wants text.
#ifndef ZDREL_TOOLS_ZDREL_TEXT_FORM_H
#define ZDREL_TOOLS_ZDREL_TEXT_FORM_H

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zdrel::tool {

// Converts the text of a Windows profile to and from UTF-8 through iconv,
// for --codepage, a whole string at a time with the two converters kept
// open. Without a code page both directions are the identity.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage();

  // Null when the code page can be used, else why not: iconv knows no such
  // code page, or it is not ASCII-compatible (UTF-16, EBCDIC), so that the
  // profile's names, "=" and line ends would not be the bytes the library
  // reads.
  const char* Select(const std::string& name);
  bool selected() const { return to_utf8_ != kNone; }
  // Converts the profile's bytes at the front of bytes to UTF-8, appended
  // to out, up to the end (true) or up to a byte the code page leaves
  // undefined (false; bytes then begins with it).
  bool ToUtf8Some(std::string_view* bytes, std::string* out) const;
  // UTF-8 as the profile's bytes; nullopt when a character has no byte in
  // the code page (or the text is no UTF-8).
  std::optional<std::string> FromUtf8(std::string_view utf8) const;

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  // As much of in as converts, appended to out; false at a byte that does not.
  static bool Convert(iconv_t converter, std::string_view* in, std::string* out);
  iconv_t to_utf8_ = kNone;
  iconv_t from_utf8_ = kNone;
};

// The shown form of bytes: printable ASCII as it is, a backslash as "\\",
// every other byte as "\xHH"; with a code page, the characters beyond ASCII
// that are no control character (C1, U+0080 to U+009F) as UTF-8. No
// control character reaches a terminal, and every shown form reads back.
std::string Escape(std::string_view bytes, const CodePage& code_page);

// What a user typed, read back as the profile's bytes: "\\" and "\xHH" are
// bytes as they stand, the rest is text converted into the code page.
struct Typed {
  enum class Problem { kNone, kBadEscape, kZeroByte, kNotInCodePage };
  Problem problem = Problem::kNone;
  std::string bytes;
};
Typed ReadTyped(std::string_view shown, const CodePage& code_page);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_TEXT_FORM_H
