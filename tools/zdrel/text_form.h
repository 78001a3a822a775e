// How the tool shows the bytes of a profile and reads them back: values are
// bytes, and a terminal or a JSON reader wants text.
#ifndef ZDREL_TOOLS_ZDREL_TEXT_FORM_H
#define ZDREL_TOOLS_ZDREL_TEXT_FORM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace zdrel::tool {

// Converts the text of a Windows profile to and from the user's text (the
// locale's character set) through the platform's converters (iconv on
// POSIX systems), a whole string at a time with the
// converters kept open: the profile's code page is cp1252 unless
// --codepage or ZDREL_CODEPAGE names another. Without a code page (--bytes)
// both directions are the identity.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // Null when the code page can be used, else why not: iconv knows no such
  // code page, or it is not ASCII-compatible (UTF-16, EBCDIC), so that the
  // profile's names, "=" and line ends would not be the bytes the library
  // reads.
  // The user's text is in the locale's character set (LC_CTYPE); one that
  // iconv does not know is taken for ASCII.
  const char* Select(const std::string& name);
  // The same for a code page known to be usable, opened only when a byte
  // beyond ASCII is first converted: text in ASCII needs no converter, and
  // a command's start takes none.
  void SelectLater(const std::string& name) { name_ = name; }
  // Shows text as JSON is written: in platform::JsonCharacterSet.
  void ShowAsJson() { json_ = true; }
  bool selected() const { return !name_.empty(); }
  // Whether the code page has one byte a character, so that a value in
  // UTF-8 would be read as two or more characters of it.
  bool single_byte() const {
    Open();
    return single_byte_;
  }
  // A character (UTF-8) in the user's character set; nullopt when it has
  // none for it. The identity for a UTF-8 user.
  std::optional<std::string> ToUser(std::string_view utf8) const;
  // The user's text as UTF-8; nullopt at a byte that is no character of it.
  std::optional<std::string> FromUser(std::string_view text) const;
  // What the user typed, as a message shows it back: the same bytes where
  // text is typed and shown in one character set, else converted, "?" for
  // a character the shown set lacks (Windows: typed in UTF-8, shown in the
  // console's code page).
  std::string Echoed(std::string_view typed) const;
  // Converts the profile's bytes at the front of bytes to UTF-8, appended
  // to out, up to the end (true) or up to a byte the code page leaves
  // undefined (false; bytes then begins with it).
  bool ToUtf8Some(std::string_view* bytes, std::string* out) const;
  // UTF-8 as the profile's bytes; nullopt when a character has no byte in
  // the code page (or the text is no UTF-8).
  std::optional<std::string> FromUtf8(std::string_view utf8) const;

 private:
  // Opens the converters once; null, or why the code page cannot be used.
  const char* Open() const;
  std::string name_;
  mutable bool opened_ = false;
  mutable const char* problem_ = nullptr;
  mutable platform::Converter to_utf8_;
  mutable platform::Converter from_utf8_;
  mutable platform::Converter utf8_to_user_;  // closed for a UTF-8 user
  mutable platform::Converter user_to_utf8_;
  mutable bool single_byte_ = true;
  bool json_ = false;
};

// The shown form of bytes: printable ASCII as it is, a backslash as "\\",
// every other byte as "\xHH"; with a code page, the characters beyond ASCII
// that are no control character (C1, U+0080 to U+009F) as UTF-8. No
// control character reaches a terminal, and every shown form reads back.
std::string Escape(std::string_view bytes, const CodePage& code_page);

// What a user typed, read back as the profile's bytes: "\\" and "\xHH" are
// bytes as they stand, the rest is text converted into the code page.
struct Typed {
  enum class Problem { kNone, kBadEscape, kZeroByte, kNotInCodePage, kNotInLocale };
  Problem problem = Problem::kNone;
  std::string bytes;
  std::string character;  // kNotInCodePage: the character (UTF-8); kNotInLocale: the byte
};
Typed ReadTyped(std::string_view shown, const CodePage& code_page);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_TEXT_FORM_H
