// The private-profile calls the library makes, on profiles a person may have
// edited by hand. Every expected value here is what Windows' own service
// gives: the suite runs natively against our layer and, cross-built, under
// Wine against kernel32's calls, so both must give the same results.
#include <cstring>
#include <string>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"

namespace zdrel::testing {
namespace {

class ProfileCallsTest : public ProfileTest {
 protected:
  static std::string Read(const char* section, const char* key, const char* default_text = "dflt") {
    char text[256];
    std::memset(text, 'x', sizeof text);
    const uint32_t count =
        GetPrivateProfileStringA(section, key, default_text, text, sizeof text, kProfileFileName);
    EXPECT_EQ(count, std::strlen(text));
    return text;
  }
  // The key list as names joined by "|", and the call's result.
  static std::string Keys(const char* section, uint32_t size = 256, uint32_t* out_result = nullptr) {
    char list[512];
    std::memset(list, 'x', sizeof list);
    const uint32_t result =
        GetPrivateProfileStringA(section, nullptr, "", list, size, kProfileFileName);
    if (out_result != nullptr) *out_result = result;
    EXPECT_EQ(list[size], 'x') << "nothing is written past the buffer";
    // The names lie before the byte the result counts to, which is zero;
    // Windows' own service leaves the buffer's last byte alone when it cuts.
    EXPECT_EQ(list[result], '\0');
    std::string joined;
    for (const char* name = list; name < list + result; name += std::strlen(name) + 1) {
      joined.append(joined.empty() ? "" : "|").append(name);
    }
    return joined;
  }
  static unsigned int Int(const char* section, const char* key, int default_value = 7) {
    return GetPrivateProfileIntA(section, key, default_value, kProfileFileName);
  }
};

// A line without "=" is a key without a value: it is found by its name, so
// it hides a later entry of the same key, and reads as the default.
TEST_F(ProfileCallsTest, ALineWithoutEqualsIsAKeyWithoutAValue) {
  for (const char* bare : {"K", "  K  ", "k"}) {
    SCOPED_TRACE(bare);
    WriteProfileBytes(std::string("[s]\r\nname1=val1\r\n") + bare + "\r\nK=v\r\nname4=val4\r\n");
    EXPECT_EQ(Read("s", "K"), "dflt");
    EXPECT_EQ(Int("s", "K"), 7u);
    EXPECT_EQ(Read("s", "name4"), "val4");
    EXPECT_EQ(Keys("s"), "name1|K|name4") << "listed once: the line without a value is not";
  }
  WriteProfileBytes("[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n");
  EXPECT_EQ(Keys("s"), "name1|name2|name4");
  EXPECT_EQ(Read("s", "name2"), "");
  EXPECT_EQ(Read("s", "name3"), "dflt");
}

TEST_F(ProfileCallsTest, AWriteGivesAKeyWithoutAValueItsValue) {
  WriteProfileBytes("[s]\r\nK\r\nother=1\r\n");
  ASSERT_TRUE(WriteEntry("s", "K", "new"));
  EXPECT_EQ(Read("s", "K"), "new");
  EXPECT_EQ(Read("s", "other"), "1");
  EXPECT_EQ(Keys("s"), "K|other");
}

TEST_F(ProfileCallsTest, ABareNameInProductsDoesNotEnrol) {
  WriteProfileBytes("[Products]\r\nA\r\nA=1\r\nB=1\r\n");
  EXPECT_FALSE(ProductIsRegistered("A"));
  EXPECT_TRUE(ProductIsRegistered("B"));
  EXPECT_EQ(Keys("Products"), "A|B");
}

TEST_F(ProfileCallsTest, LinesMayEndInCrAlone) {
  WriteProfileBytes("[s]\rk=v\rj = w\r[t]\rk=other\r");
  EXPECT_EQ(Read("s", "k"), "v");
  EXPECT_EQ(Read("s", "j"), "w");
  EXPECT_EQ(Read("t", "k"), "other");
  EXPECT_EQ(Keys("s"), "k|j");
  ASSERT_TRUE(WriteEntry("s", "n", "1"));
  EXPECT_EQ(Read("s", "n"), "1");
  EXPECT_EQ(Read("t", "k"), "other");
}

TEST_F(ProfileCallsTest, IntegersReadAsWindowsReadsThem) {
  struct Case {
    const char* text;
    unsigned int value;
  };
  const Case cases[] = {
      {"4294967296", 0u}, {"4294967297", 1u}, {"-4294967297", 4294967295u},
      {"0x1F", 31u},      {"0b1", 1u},        {"0o1", 1u},
      {"-0x1", 4294967295u}, {"0X1", 0u},     {"010", 10u},
      {"12abc", 12u},     {"abc", 0u},        {"+5", 5u},
      {"-", 0u},          {"0x", 0u},         {"0xfFz", 255u},
      {"0b102", 2u},      {"\"42\"", 42u},    {"  -3  ", 4294967293u},
      {"\"\t1\"", 1u},     {"\" 0x10\"", 16u}, {"\"-2\"", 4294967294u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteProfileBytes(std::string("[s]\r\nk=") + c.text + "\r\n");
    EXPECT_EQ(Int("s", "k"), c.value);
  }
  // An empty value reads as the caller's default, as a missing entry does.
  WriteProfileBytes("[ports]\r\nLPT1:=\r\nMempak switch = \"\"\r\n");
  EXPECT_EQ(Int("ports", "LPT1:"), 7u);
  EXPECT_EQ(Int("ports", "Mempak switch"), 7u);
  EXPECT_EQ(Int("ports", "missing"), 7u);
}

// The same bytes on every platform for a profile written from empty.
TEST_F(ProfileCallsTest, WritesFromEmptyGiveWindowsBytes) {
  ASSERT_TRUE(WriteEntry("App1", "key1", "a"));
  ASSERT_TRUE(WriteEntry("App1", "key2", "b"));
  ASSERT_TRUE(WriteEntry("App1", "key3", "c"));
  ASSERT_TRUE(WriteEntry("App2", "key4", "d"));
  ASSERT_TRUE(WriteEntry("App3", "key5", "e"));
  EXPECT_EQ(Bytes(),
            "[App1]\r\nkey1=a\r\nkey2=b\r\nkey3=c\r\n[App2]\r\nkey4=d\r\n[App3]\r\nkey5=e\r\n");
}

std::string Utf16LittleEndian(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A write made on a condition reads the condition's entry as an integer
// read does, in the profile's own encoding; where it fails, nothing is
// written and no profile is made.
TEST_F(ProfileCallsTest, AConditionalWriteReadsItsConditionAsAnIntegerReadDoes) {
  struct Case {
    const char* enrolment;
    bool written;
  };
  const Case cases[] = {
      {"P=1", true},   {"P = 1 ", true}, {"P=0x1", true}, {"P=01", true},  {"P=\"1\"", true},
      {"P=1st", true}, {"P=4294967297", true}, {"P=0", false}, {"P=2", false}, {"P=", false},
      {"P", false},    {"Q=1", false},
  };
  const auto write_new = [] { return WriteEntryWhileNumberIs("P", "k", "new", "Products", "P", 1, kProfileFileName); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enrolment);
    const std::string before = std::string("[Products]\r\n") + c.enrolment + "\r\n[P]\r\nk=old\r\n";
    WriteProfileBytes(before);
    EXPECT_EQ(write_new() != 0, c.written);
    if (c.written) {
      EXPECT_EQ(Read("P", "k"), "new");
    } else {
      EXPECT_EQ(Bytes(), before);
    }
  }
  WriteProfileBytes(Utf16LittleEndian(u"[Products]\r\nZ\u00FCrich=1\r\n"));
  EXPECT_NE(WriteEntryWhileNumberIs("Z\xFCrich", "k", "v", "Products", "Z\xFCrich", 1, kProfileFileName), 0);
  EXPECT_EQ(Read("Z\xFCrich", "k"), "v");
  RemoveProfile();
  EXPECT_EQ(write_new(), 0);
  EXPECT_FALSE(ReadProfileBytes().has_value()) << "a refused write made the profile";
}

// Notepad saves "UTF-8 with BOM" and "Unicode" (UTF-16): such a profile reads
// in its encoding, converted to and from Windows-1252, and keeps its mark.
TEST_F(ProfileCallsTest, AProfileWithAByteOrderMarkReadsInItsEncoding) {
  const std::string utf8 = "\xEF\xBB\xBF[Products]\r\nZ\xC3\xBCrich=1\r\n[Z\xC3\xBCrich]\r\nCity=\xE2\x82\xAC 5\r\n";
  const std::string utf16 = Utf16LittleEndian(u"[Products]\r\nZ\u00FCrich=1\r\n[Z\u00FCrich]\r\nCity=\u20AC 5\r\n");
  for (const std::string& profile : {utf8, utf16}) {
    SCOPED_TRACE(profile == utf8 ? "UTF-8" : "UTF-16");
    WriteProfileBytes(profile);
    EXPECT_TRUE(ProductIsRegistered("Z\xFCrich"));
    EXPECT_EQ(Keys("Products"), "Z\xFCrich");
    EXPECT_EQ(Read("Z\xFCrich", "City"), "\x80 5");
    ASSERT_TRUE(WriteEntry("Z\xFCrich", "Town", "M\xFCnchen"));
    EXPECT_EQ(Read("Z\xFCrich", "Town"), "M\xFCnchen");
    EXPECT_EQ(Read("Z\xFCrich", "City"), "\x80 5");
    const std::string bytes = Bytes();
    if (profile == utf8) {
      EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
      EXPECT_NE(bytes.find("Town=M\xC3\xBCnchen"), std::string::npos);
    } else {
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
      EXPECT_NE(bytes.find(Utf16LittleEndian(u"Town=M\u00FCnchen").substr(2)), std::string::npos);
    }
  }
}

TEST_F(ProfileCallsTest, TinyBuffersGetNothingOrAClosedText) {
  WriteProfileBytes("[s]\r\nk=value\r\n");
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", text, 0, kProfileFileName), 0u);
  EXPECT_EQ(std::string(text, 4), "xxxx");
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", text, 1, kProfileFileName), 0u);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text[1], 'x');
}

// A list cut short is signalled by the result size - 2, the last name cut;
// the walk over "Products" relies on it.
TEST_F(ProfileCallsTest, ACutKeyListIsSignalledBySizeMinusTwo) {
  WriteProfileBytes("[s]\r\nAlpha=1\r\nBe=0\r\n");
  struct Case {
    uint32_t size;
    const char* names;
    uint32_t result;
  };
  const Case cases[] = {
      {12, "Alpha|Be", 9}, {11, "Alpha|Be", 9},  // exactly filled, and still signalled
      {10, "Alpha|Be", 8}, {9, "Alpha|B", 7},   {7, "Alpha", 5}, {5, "Alp", 3}, {2, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint32_t result = 0;
    EXPECT_EQ(Keys("s", c.size, &result), c.names);
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
}  // namespace zdrel::testing
