#include "text_form.h"

#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace zdrel::tool {
namespace {

// One whole conversion; nullopt when a byte or character does not convert.
std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view text) {
  iconv_t converter = iconv_open(to.c_str(), from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 16, '\0');
  char* in_bytes = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out_bytes = out.data();
  size_t out_left = out.size();
  const size_t result = iconv(converter, &in_bytes, &in_left, &out_bytes, &out_left);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

bool CodePage::Select(const std::string& name) {
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(converter);
  name_ = name;
  return true;
}

std::string CodePage::ToUtf8(std::string_view bytes) const {
  if (!selected()) return std::string(bytes);
  // Byte by byte, so that one byte the code page leaves undefined (0x81 in
  // cp1252) is shown escaped rather than losing the whole text.
  std::string utf8;
  for (char c : bytes) {
    const std::optional<std::string> converted = Convert("UTF-8", name_, std::string_view(&c, 1));
    if (converted) {
      utf8 += *converted;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      utf8 += escaped;
    }
  }
  return utf8;
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const {
  if (!selected()) return std::string(utf8);
  return Convert(name_, "UTF-8", utf8);
}

std::string Escape(std::string_view bytes, const CodePage& code_page) {
  std::string shown;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      shown += "\\\\";
    } else if (IsPrintableAscii(c)) {
      shown += static_cast<char>(c);
    } else if (c >= 0x80 && code_page.selected()) {
      shown += code_page.ToUtf8(bytes.substr(i, 1));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}

std::optional<std::string> Unescape(std::string_view shown) {
  std::string bytes;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
      continue;
    }
    if (i + 1 < shown.size() && shown[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    unsigned value = 0;
    if (i + 3 < shown.size() && shown[i + 1] == 'x' &&
        std::sscanf(std::string(shown.substr(i + 2, 2)).c_str(), "%2x", &value) == 1 &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
      bytes += static_cast<char>(value);
      i += 3;
      continue;
    }
    return std::nullopt;
  }
  return bytes;
}

std::string TimestampText(uint32_t timestamp, bool raw) {
  if (raw) return std::to_string(timestamp);
  const std::time_t seconds = timestamp;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace zdrel::tool
