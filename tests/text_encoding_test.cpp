// The encodings a profile may be saved in: what a file's bytes decode to,
// that every file's bytes come back from its working text, and the
// conversion of callers' Windows-1252 texts.
#include "privateprofile/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace zdrel::text_encoding {
namespace {

using namespace std::string_literals;  // "...\0..."s: bytes with zeros in them

const char* NameOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::kAnsi: return "ANSI";
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf16LittleEndian: return "UTF-16LE";
    case Encoding::kUtf16BigEndian: return "UTF-16BE";
  }
  return "?";
}

void ExpectWorkingText(const WorkingText& working, Encoding encoding, const std::string& text,
                       const std::string& odd_last_byte) {
  EXPECT_STREQ(NameOf(working.encoding), NameOf(encoding));
  EXPECT_EQ(working.text, text);
  EXPECT_EQ(working.odd_last_byte, odd_last_byte);
}

// Each file decodes to its working text, through either overload, and
// encodes back to exactly its own bytes: a write that changes nothing in a
// file must not change its bytes, however odd they are.
TEST(TextEncodingTest, EveryFileDecodesToItsTextAndEncodesBackToItsBytes) {
  struct Case {
    const char* name;
    std::string file;
    Encoding encoding;
    std::string text;  // UTF-8 for every file with a mark
    std::string odd_last_byte = "";
  };
  const Case cases[] = {
      {"empty", "", Encoding::kAnsi, ""},
      {"ANSI, read as it stands", "[S]\r\nk=\xE9\x80\r\n", Encoding::kAnsi, "[S]\r\nk=\xE9\x80\r\n"},
      {"ANSI with zero bytes", "[S]\0k=v"s, Encoding::kAnsi, "[S]\0k=v"s},
      {"UTF-8", "\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\n", Encoding::kUtf8, "[S]\r\nk=\xC3\xA9\r\n"},
      {"UTF-8, the mark alone", "\xEF\xBB\xBF", Encoding::kUtf8, ""},
      {"UTF-8, bytes that are no UTF-8 kept", "\xEF\xBB\xBFk=\xFF\xC3", Encoding::kUtf8, "k=\xFF\xC3"},
      {"half a UTF-8 mark is ANSI", "\xEF\xBB[S]", Encoding::kAnsi, "\xEF\xBB[S]"},
      {"UTF-16LE", "\xFF\xFE[\0S\0]\0\r\0\n\0"s, Encoding::kUtf16LittleEndian, "[S]\r\n"},
      {"UTF-16BE", "\xFE\xFF\0[\0S\0]\0\r\0\n"s, Encoding::kUtf16BigEndian, "[S]\r\n"},
      {"UTF-16LE, the mark alone", "\xFF\xFE", Encoding::kUtf16LittleEndian, ""},
      {"UTF-16LE beyond ASCII", "\xFF\xFE\xE9\0\xAC\x20"s, Encoding::kUtf16LittleEndian, "\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16BE beyond ASCII", "\xFE\xFF\0\xE9\x20\xAC"s, Encoding::kUtf16BigEndian, "\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16LE, a surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, Encoding::kUtf16LittleEndian, "\xF0\x9F\x98\x80"},
      {"UTF-16BE, a surrogate pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, Encoding::kUtf16BigEndian, "\xF0\x9F\x98\x80"},
      {"UTF-16LE, a high surrogate last", "\xFF\xFEk\0\x00\xD8"s, Encoding::kUtf16LittleEndian, "k\xED\xA0\x80"},
      {"UTF-16LE, a high surrogate before a letter", "\xFF\xFE\x00\xD8k\0"s, Encoding::kUtf16LittleEndian,
       "\xED\xA0\x80k"},
      {"UTF-16LE, a low surrogate alone", "\xFF\xFE\x00\xDCk\0"s, Encoding::kUtf16LittleEndian, "\xED\xB0\x80k"},
      {"UTF-16LE, two high surrogates", "\xFF\xFE\x00\xD8\x00\xD8\x00\xDC"s, Encoding::kUtf16LittleEndian,
       "\xED\xA0\x80\xF0\x90\x80\x80"},
      {"UTF-16LE, an odd last byte", "\xFF\xFEk\0v"s, Encoding::kUtf16LittleEndian, "k", "v"},
      {"UTF-16BE, a zero as the odd last byte", "\xFE\xFF\0k\0"s, Encoding::kUtf16BigEndian, "k", "\0"s},
      {"UTF-16LE, zero code units kept", "\xFF\xFEk\0\0\0v\0"s, Encoding::kUtf16LittleEndian, "k\0v"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkingText working = Decode(std::string_view(c.file));
    ExpectWorkingText(working, c.encoding, c.text, c.odd_last_byte);
    ExpectWorkingText(Decode(std::string(c.file)), c.encoding, c.text, c.odd_last_byte);
    EXPECT_EQ(Encode(working), c.file);
  }
}

// A working text the layer edited may hold bytes that are no UTF-8 (a
// caller's value is converted, but a hand-edited UTF-8 file's are kept):
// written to a UTF-16 file, each such byte becomes U+FFFD.
TEST(TextEncodingTest, BytesThatAreNoUtf8BecomeReplacementCharactersInUtf16) {
  struct Case {
    const char* name;
    std::string text;
    std::string little_endian;  // the code units after the mark
  };
  const Case cases[] = {
      {"a stray byte", "a\xFF", "a\0\xFD\xFF"s},
      {"a sequence cut by the end", "a\xC3", "a\0\xFD\xFF"s},
      {"a sequence cut by a letter", "\xE2\x82z", "\xFD\xFF\xFD\xFFz\0"s},
      {"an overlong form", "\xC0\x80", "\xFD\xFF\xFD\xFF"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode({Encoding::kUtf16LittleEndian, c.text, ""}), "\xFF\xFE" + c.little_endian);
    std::string big_endian = c.little_endian;
    for (size_t i = 0; i + 1 < big_endian.size(); i += 2) std::swap(big_endian[i], big_endian[i + 1]);
    EXPECT_EQ(Encode({Encoding::kUtf16BigEndian, c.text, ""}), "\xFE\xFF" + big_endian);
  }
}

// Callers' texts are Windows-1252: in a file with a mark each byte is its
// character, 0x80 to 0x9F included, and the five bytes Windows-1252 leaves
// undefined are the code points of their numbers, as Windows maps them.
TEST(TextEncodingTest, CallersTextsConvertAsWindows1252) {
  struct Case {
    const char* ansi;
    const char* utf8;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\x80", "\xE2\x82\xAC"},  // the euro sign
      {"\x8A", "\xC5\xA0"},      // S with caron
      {"\x99", "\xE2\x84\xA2"},  // the trade mark sign
      {"\x9F", "\xC5\xB8"},      // Y with diaeresis
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // the undefined five
      {"\xA0", "\xC2\xA0"},
      {"Z\xFCrich", "Z\xC3\xBCrich"},
      {"\xFF", "\xC3\xBF"},
  };
  for (const Encoding encoding : {Encoding::kUtf8, Encoding::kUtf16LittleEndian, Encoding::kUtf16BigEndian}) {
    SCOPED_TRACE(NameOf(encoding));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.ansi);
      EXPECT_EQ(FromAnsi(encoding, c.ansi), c.utf8);
      EXPECT_EQ(ToAnsi(encoding, c.utf8), c.ansi);
    }
  }
  EXPECT_EQ(FromAnsi(Encoding::kAnsi, "\x80\xFF"), "\x80\xFF") << "an ANSI file takes the bytes as they are";
  EXPECT_EQ(ToAnsi(Encoding::kAnsi, "\xE2\x82\xAC"), "\xE2\x82\xAC");
}

// What Windows-1252 has no byte for reads as one "?" a character, and so
// does each byte that is no UTF-8.
TEST(TextEncodingTest, CharactersWithoutAWindows1252ByteReadAsQuestionMarks) {
  struct Case {
    const char* name;
    const char* text;
    const char* ansi;
  };
  const Case cases[] = {
      {"Greek", "\xCE\xA9mega", "?mega"},
      {"beyond U+FFFF", "a\xF0\x9F\x98\x80z", "a?z"},
      {"an unpaired surrogate from a UTF-16 file", "\xED\xA0\x80", "?"},
      {"a stray byte", "a\xFFz", "a?z"},
      {"a sequence cut by the end", "a\xE2\x82", "a??"},
      // Forms that are no UTF-8 are no characters: above all an overlong zero
      // byte must not cut a value short.
      {"an overlong zero byte", "a\xE0\x80\x80z", "a???z"},
      {"an overlong three-byte form", "\xE0\x9F\xBF", "???"},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "????"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"a lead byte no form has", "\xF5\x80\x80", "???"},
      {"the last character there is", "\xF4\x8F\xBF\xBF", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToAnsi(Encoding::kUtf8, std::string_view(c.text)), c.ansi);
  }
}

// Every byte a caller may write survives a file with a mark: converted, encoded,
// decoded and converted back.
TEST(TextEncodingTest, EveryAnsiByteSurvivesAFileWithAMark) {
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  for (const Encoding encoding : {Encoding::kUtf8, Encoding::kUtf16LittleEndian, Encoding::kUtf16BigEndian}) {
    SCOPED_TRACE(NameOf(encoding));
    const WorkingText written{encoding, FromAnsi(encoding, every_byte), ""};
    const WorkingText read = Decode(Encode(written));
    EXPECT_EQ(read.text, written.text);
    EXPECT_EQ(ToAnsi(read.encoding, read.text), every_byte);
  }
}

}  // namespace
}  // namespace zdrel::text_encoding
