#include "privateprofile/text_encoding.h"

#include <cstdint>

namespace zdrel::text_encoding {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// Windows-1252's bytes 0x80 to 0x9F. The five it leaves undefined map to the
// code points of the same numbers, as Windows maps them.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// UTF-8 of any code point below 0x110000, surrogates included (so that an
// unpaired one from a UTF-16 file survives the round trip).
void AppendUtf8(char32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The code point at *pos, which moves past it; kNoCharacter (and one byte
// on) for bytes that are no UTF-8.
// The length of the form a lead byte starts, 0 for a byte no form starts
// with (continuation bytes, C0 and C1, F5 to FF).
int Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF5 ? 4 : 0;
}

// One character of UTF-8, or kNoCharacter for a byte that starts none (the
// byte is then passed over alone). Overlong forms and forms beyond U+10FFFF
// are no characters: an overlong zero byte would otherwise cut a value
// short. The three-byte forms of surrogates are taken, since a UTF-16
// file's unpaired surrogates are kept in its working text that way.
char32_t NextUtf8(std::string_view text, size_t* pos) {
  const auto lead = static_cast<unsigned char>(text[*pos]);
  const int length = Utf8Length(lead);
  if (length == 0 || *pos + length > text.size()) {
    ++*pos;
    return length == 1 ? lead : kNoCharacter;
  }
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++*pos;
      return kNoCharacter;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kSmallestOfLength[length] || code_point > 0x10FFFF) {
    ++*pos;
    return kNoCharacter;
  }
  *pos += length;
  return code_point;
}

char16_t CodeUnitAt(std::string_view bytes, size_t at, bool big_endian) {
  const auto first = static_cast<unsigned char>(bytes[at]);
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
}

void AppendCodeUnit(char16_t unit, bool big_endian, std::string* out) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out->push_back(big_endian ? high : low);
  out->push_back(big_endian ? low : high);
}

WorkingText DecodeUtf16(std::string_view bytes, Encoding encoding) {
  const bool big_endian = encoding == Encoding::kUtf16BigEndian;
  WorkingText working;
  working.encoding = encoding;
  size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char16_t unit = CodeUnitAt(bytes, at, big_endian);
    if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < bytes.size()) {
      const char16_t low = CodeUnitAt(bytes, at + 2, big_endian);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &working.text);
        at += 2;
        continue;
      }
    }
    AppendUtf8(unit, &working.text);
  }
  working.odd_last_byte = std::string(bytes.substr(at));
  return working;
}

std::string EncodeUtf16(std::string_view text, bool big_endian) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (size_t pos = 0; pos < text.size();) {
    char32_t code_point = NextUtf8(text, &pos);
    if (code_point == kNoCharacter) code_point = 0xFFFD;
    if (code_point >= 0x10000) {
      AppendCodeUnit(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)), big_endian, &bytes);
      AppendCodeUnit(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)), big_endian, &bytes);
    } else {
      AppendCodeUnit(static_cast<char16_t>(code_point), big_endian, &bytes);
    }
  }
  return bytes;
}

char AnsiByteOf(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<char>(code_point);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == code_point) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

Encoding EncodingOf(std::string_view file_content) {
  if (StartsWith(file_content, kUtf8Mark)) return Encoding::kUtf8;
  if (StartsWith(file_content, kUtf16LittleEndianMark)) return Encoding::kUtf16LittleEndian;
  if (StartsWith(file_content, kUtf16BigEndianMark)) return Encoding::kUtf16BigEndian;
  return Encoding::kAnsi;
}

WorkingText Decode(std::string_view file_content) {
  if (StartsWith(file_content, kUtf8Mark)) {
    return {Encoding::kUtf8, std::string(file_content.substr(kUtf8Mark.size())), ""};
  }
  if (StartsWith(file_content, kUtf16LittleEndianMark)) {
    return DecodeUtf16(file_content.substr(2), Encoding::kUtf16LittleEndian);
  }
  if (StartsWith(file_content, kUtf16BigEndianMark)) {
    return DecodeUtf16(file_content.substr(2), Encoding::kUtf16BigEndian);
  }
  return {Encoding::kAnsi, std::string(file_content), ""};
}

WorkingText Decode(std::string&& file_content) {
  if (StartsWith(file_content, kUtf8Mark) || StartsWith(file_content, kUtf16LittleEndianMark) ||
      StartsWith(file_content, kUtf16BigEndianMark)) {
    return Decode(std::string_view(file_content));
  }
  return {Encoding::kAnsi, std::move(file_content), ""};
}

std::string Encode(const WorkingText& working) {
  switch (working.encoding) {
    case Encoding::kAnsi:
      return working.text;
    case Encoding::kUtf8:
      return std::string(kUtf8Mark) + working.text;
    case Encoding::kUtf16LittleEndian:
      return std::string(kUtf16LittleEndianMark) + EncodeUtf16(working.text, false) + working.odd_last_byte;
    case Encoding::kUtf16BigEndian:
      return std::string(kUtf16BigEndianMark) + EncodeUtf16(working.text, true) + working.odd_last_byte;
  }
  return working.text;
}

std::string FromAnsi(Encoding encoding, std::string_view ansi) {
  if (encoding == Encoding::kAnsi) return std::string(ansi);
  std::string text;
  text.reserve(ansi.size());
  for (char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte, &text);
  }
  return text;
}

std::string ToAnsi(Encoding encoding, std::string_view text) {
  if (encoding == Encoding::kAnsi) return std::string(text);
  std::string ansi;
  ansi.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) ansi.push_back(AnsiByteOf(NextUtf8(text, &pos)));
  return ansi;
}

}  // namespace zdrel::text_encoding
