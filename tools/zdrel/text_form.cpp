#include "text_form.h"

#include <cstdio>

namespace zdrel::tool {
namespace {

// Space counts as printable, DEL (0x7F) does not.
bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Always two hex digits, since ReadTyped requires both: byte 10 becomes \x0A.
void AppendByteEscape(unsigned char c, std::string* out) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
  out->append(escaped);
}

// An ASCII byte as shown: as it is, a backslash doubled, a control byte
// escaped.
void AppendAscii(unsigned char c, std::string* out) {
  if (c == '\\') {
    out->append("\\\\");
  } else if (IsPrintableAscii(c)) {
    out->push_back(static_cast<char>(c));
  } else {
    AppendByteEscape(c, out);
  }
}

// Converted text as shown. A C1 control character (U+0080 to U+009F, in
// UTF-8 0xC2 0x80 to 0xC2 0x9F) is shown as the profile's bytes that hold
// it, which read back as those bytes.
void AppendShownUtf8(std::string_view utf8, const CodePage& code_page, std::string* out) {
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      AppendAscii(c, out);
      ++i;
      continue;
    }
    // Continuation bytes have the form 10xxxxxx, so the character runs up to the next byte that is
    // not one.
    size_t length = 1;
    while (i + length < utf8.size() && (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80) ++length;
    const std::string_view character = utf8.substr(i, length);
    const bool c1_control = c == 0xC2 && length == 2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    const std::optional<std::string> in_user = c1_control ? std::nullopt : code_page.ToUser(character);
    if (in_user) {
      out->append(*in_user);
    } else {
      // Escapes the code page's bytes, not the UTF-8 ones: under cp1252 a "ü" that the locale
      // lacks is shown as \xFC, not \xC3\xBC. The UTF-8 bytes serve only when there is no way
      // back.
      for (char byte : code_page.FromUtf8(character).value_or(std::string(character))) {
        AppendByteEscape(static_cast<unsigned char>(byte), out);
      }
    }
    i += length;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first character of utf8 the code page lacks.
std::string FirstLacking(const std::string& utf8, const CodePage& code_page) {
  for (size_t i = 0; i < utf8.size();) {
    size_t length = 1;
    while (i + length < utf8.size() && (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80) ++length;
    if (!code_page.FromUtf8(std::string_view(utf8).substr(i, length))) return utf8.substr(i, length);
    i += length;
  }
  return "";
}

// The typed text in the profile's bytes, appended to typed->bytes and
// *text emptied; false, with the problem and the character that stopped
// it, when it cannot be.
bool AppendTyped(const CodePage& code_page, std::string* text, Typed* typed) {
  const std::optional<std::string> utf8 = code_page.FromUser(*text);
  if (!utf8) {
    for (size_t length = 1; length <= text->size(); ++length) {
      if (!code_page.FromUser(std::string_view(*text).substr(0, length))) {
        typed->character = text->substr(length - 1, 1);
        break;
      }
    }
    typed->problem = Typed::Problem::kNotInLocale;
    return false;
  }
  const std::optional<std::string> bytes = code_page.FromUtf8(*utf8);
  text->clear();
  if (!bytes) {
    typed->character = FirstLacking(*utf8, code_page);
    typed->problem = Typed::Problem::kNotInCodePage;
    return false;
  }
  typed->bytes += *bytes;
  return true;
}

}  // namespace

std::optional<std::string> CodePage::ToUser(std::string_view utf8) const {
  Open();
  if (!utf8_to_user_.is_open()) return std::string(utf8);
  std::string text;
  if (!utf8_to_user_.Convert(&utf8, &text)) return std::nullopt;
  return text;
}

std::optional<std::string> CodePage::FromUser(std::string_view text) const {
  if (!selected() || IsAscii(text)) return std::string(text);
  Open();
  if (!user_to_utf8_.is_open()) return std::string(text);
  std::string utf8;
  if (!user_to_utf8_.Convert(&text, &utf8)) return std::nullopt;
  return utf8;
}

std::string CodePage::Echoed(std::string_view typed) const {
  const std::optional<std::string> utf8 = FromUser(typed);
  if (!utf8 || (*utf8 == typed && !utf8_to_user_.is_open())) return std::string(typed);
  std::string shown;
  for (size_t i = 0; i < utf8->size();) {
    size_t length = 1;
    while (i + length < utf8->size() && (static_cast<unsigned char>((*utf8)[i + length]) & 0xC0) == 0x80) ++length;
    shown += ToUser(std::string_view(*utf8).substr(i, length)).value_or("?");
    i += length;
  }
  return shown;
}

const char* CodePage::Select(const std::string& name) {
  name_ = name;
  return Open();
}

const char* CodePage::Open() const {
  if (opened_ || !selected()) return problem_;
  opened_ = true;
  problem_ = platform::kUnknownCodePage;
  if (!to_utf8_.Open(platform::kUtf8, name_) || !from_utf8_.Open(name_, platform::kUtf8)) return problem_;
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::string_view in = ascii;
  std::string converted;
  if (!to_utf8_.Convert(&in, &converted) || converted != ascii) {
    return problem_ = "it is not ASCII-compatible, and the profile's names, \"=\" and line ends are ASCII";
  }
  // UTF-8's two bytes of "\u00FC" read as one character only in a code
  // page of more than one byte a character.
  std::string_view two = "\xC3\xBC";
  std::string read;
  size_t characters = 0;
  if (to_utf8_.Convert(&two, &read)) {
    for (char c : read) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  single_byte_ = characters == 2;
  problem_ = nullptr;
  // What is typed and what is shown may be in two character sets: on
  // Windows the arguments come as UTF-8 and text is shown in the console's
  // code page. A character set the system cannot convert is taken for ASCII.
  const std::string shown = json_ ? platform::JsonCharacterSet() : platform::UserCharacterSet();
  const std::string typed = platform::ArgumentCharacterSet();
  if (shown != platform::kUtf8 && !utf8_to_user_.Open(shown, platform::kUtf8)) {
    utf8_to_user_.Open(platform::kAscii, platform::kUtf8);
  }
  if (typed != platform::kUtf8 && !user_to_utf8_.Open(platform::kUtf8, typed)) {
    user_to_utf8_.Open(platform::kUtf8, platform::kAscii);
  }
  return nullptr;
}

bool CodePage::ToUtf8Some(std::string_view* bytes, std::string* out) const {
  if (Open() != nullptr) return false;
  return to_utf8_.Convert(bytes, out);
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const {
  if (!selected() || IsAscii(utf8)) return std::string(utf8);
  if (Open() != nullptr) return std::nullopt;
  std::string bytes;
  if (!from_utf8_.Convert(&utf8, &bytes)) return std::nullopt;
  return bytes;
}

std::string Escape(std::string_view bytes, const CodePage& code_page) {
  std::string shown;
  // Pure ASCII takes this path even with a code page, so no converter is opened for it.
  if (!code_page.selected() || IsAscii(bytes)) {
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        AppendAscii(byte, &shown);
      } else {
        AppendByteEscape(byte, &shown);
      }
    }
    return shown;
  }
  std::string converted;
  for (;;) {
    converted.clear();
    const bool whole = code_page.ToUtf8Some(&bytes, &converted);
    AppendShownUtf8(converted, code_page, &shown);
    if (whole) return shown;
    // Convert stops early only with input left, so bytes[0] is the refused byte. If 0x81 is
    // undefined, "a", 0x81, "b" comes out as a\x81b.
    AppendByteEscape(static_cast<unsigned char>(bytes[0]), &shown);
    bytes.remove_prefix(1);
  }
}

Typed ReadTyped(std::string_view shown, const CodePage& code_page) {
  Typed typed;
  // A zero byte itself (from a document's "\u0000") ends a C string as the
  // escape's would.
  if (shown.find('\0') != std::string_view::npos) return {Typed::Problem::kZeroByte, {}, {}};
  std::string text;  // typed text not yet converted
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      text += shown[i];
    } else if (i + 1 < shown.size() && shown[i + 1] == '\\') {
      text += '\\';
      ++i;
    } else if (i + 3 < shown.size() && shown[i + 1] == 'x' && HexDigit(shown[i + 2]) >= 0 && HexDigit(shown[i + 3]) >= 0) {
      const int byte = HexDigit(shown[i + 2]) * 16 + HexDigit(shown[i + 3]);
      // Names and values cross the library's boundary as C strings: a
      // zero byte would end them where the user did not.
      if (byte == 0) return {Typed::Problem::kZeroByte, {}, {}};
      if (!AppendTyped(code_page, &text, &typed)) return {typed.problem, {}, typed.character};
      typed.bytes += static_cast<char>(byte);
      i += 3;
    } else {
      return {Typed::Problem::kBadEscape, {}, {}};
    }
  }
  if (!AppendTyped(code_page, &text, &typed)) return {typed.problem, {}, typed.character};
  return typed;
}

}  // namespace zdrel::tool
