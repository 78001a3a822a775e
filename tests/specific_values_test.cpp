// One product's text, number and date values through the exported calls.
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "values/clock.h"
#include "values/value_text.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

// Writes texts, numbers and dates under one enrolled product and reads them back, checking the
// stored text, the value and the timestamp. The fixture enrols "Alpha" before the test body runs,
// because values of a product that is not enrolled are refused for reading and writing alike.
// Tests steer the stamp through the inherited now, raising it between writes where a stale stamp
// has to show. Numbers and dates are kept as text, so what a typed setter stored can be inspected
// through Text() before the typed getter reads it.
class SpecificValuesTest : public StampedProfileTest {
 protected:
  // The base fixture is set up first because the enrolment already writes to the profile. If the
  // enrolment fails, the fatal assertion makes GoogleTest skip the test body.
  void SetUp() override {
    StampedProfileTest::SetUp();
    ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  }
  std::string Text(const char* key, uint32_t* timestamp = nullptr) {
    char text[256];
    std::memset(text, 'x', sizeof text);
    if (UP_GetSpecificString("Alpha", key, text, sizeof text, timestamp) != 1) return "<none>";
    return text;
  }
};

TEST_F(SpecificValuesTest, NumbersRoundTripAsFixedPointText) {
  struct Case {
    double number;
    const char* text;
    // What is left after rounding to six decimals, so it may differ from number: 1/3 is stored as
    // "0.333333" and comes back as 0.333333, and 0.0000004 comes back as zero.
    double read_back;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1234.5, "1234.500000", 1234.5},
      {1.0 / 3.0, "0.333333", 0.333333},
      {-2.25, "-2.250000", -2.25},
      {0.0000004, "0.000000", 0.0},
      {0.0000005000001, "0.000001", 0.000001},
      {-0.0, "-0.000000", -0.0},
      {123456789012345678.0, "123456789012345680.000000", 123456789012345680.0},
      {9.99999e55, "99999900000000007002906596184853241470731915147505303552.000000", 9.99999e55},
      {infinity, "inf", infinity},
      {-infinity, "-inf", -infinity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new stamp for each case: the key is the same throughout, so a read that returned the
    // previous entry would show by its timestamp.
    ++now;
    ASSERT_EQ(UP_SetSpecificDouble("Alpha", "Income", c.number), 1);
    uint32_t timestamp = 0;
    EXPECT_EQ(Text("Income", &timestamp), c.text);
    EXPECT_EQ(timestamp, now);
    double number = 12.0;
    // Cleared again, or the stamp left by the text read would satisfy the check on the number
    // read.
    timestamp = 0;
    ASSERT_EQ(UP_GetSpecificDouble("Alpha", "Income", &number, &timestamp), 1);
    EXPECT_EQ(number, c.read_back);
    // Comparing with == cannot tell -0.0 from 0.0, so the sign is checked by itself; "-0.000000"
    // must come back negative.
    EXPECT_EQ(std::signbit(number), std::signbit(c.read_back));
    EXPECT_EQ(timestamp, now);
  }
  // NaN is kept out of the table because it compares unequal even to itself; the result has to be
  // asked with isnan.
  ASSERT_EQ(UP_SetSpecificDouble("Alpha", "Income", std::nan("")), 1);
  EXPECT_EQ(Text("Income"), "nan");
  double number = 0.0;
  ASSERT_EQ(UP_GetSpecificDouble("Alpha", "Income", &number, nullptr), 1);
  EXPECT_TRUE(std::isnan(number));
}

TEST_F(SpecificValuesTest, NumberTextsReadByTheAtofGrammar) {
  struct Case {
    const char* text;
    double number;
  };
  // Reading stops at the first character that does not fit, and a text with no number at its start
  // gives 0: "1,5" gives 1, "12e" drops the exponent that has no digits, and "+-5" gives 0.
  // Hexadecimal is not read, so "0x10" gives the 0 before the x. Too large a number gives infinity
  // with its sign, too small a one gives 0.
  const Case cases[] = {
      {"12", 12.0},       {" \t+7.5e1xyz", 75.0}, {"-.5", -0.5},     {"5.", 5.0},
      {"abc", 0.0},       {"", 0.0},              {"--5", 0.0},      {"+-5", 0.0},
      {"1e400", std::numeric_limits<double>::infinity()},             {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},    {"0x10", 0.0},          {"INFINITY", std::numeric_limits<double>::infinity()},
      {"1,5", 1.0},       {"12e", 12.0},          {"0.000000000000000000000000000000001e-300", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumberText(c.text), c.number);
  }
  // Out of range, the magnitude is told from the digits and the exponent
  // together, at the largest and smallest doubles and one step past them.
  const std::string zeros(400, '0');
  // 1000e306 is 1e309 and overflows although its exponent alone would fit. 0.0001e-320 is 1e-324,
  // less than half the smallest double, and so rounds to 0.
  const Case limits[] = {
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1000e306", std::numeric_limits<double>::infinity()},
      {"0.0001e-320", 0.0},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
  };
  for (const Case& c : limits) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumberText(c.text), c.number);
  }
  // With 400 zeros, neither the digits nor the exponent decides alone. "1", the zeros and e-90
  // make 1e310, still infinite; with e-800 they make 1e-400, which is 0. "0.", the zeros and
  // "1e710" make 1e-401 times 1e710, or 1e309, infinite again.
  EXPECT_EQ(ParseNumberText(("1" + zeros).c_str()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseNumberText(("-1" + zeros + "e-90").c_str()), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseNumberText(("1" + zeros + "e-800").c_str()), 0.0);
  EXPECT_EQ(ParseNumberText(("0." + zeros + "1e-100").c_str()), 0.0);
  EXPECT_EQ(ParseNumberText(("0." + zeros + "1e710").c_str()), std::numeric_limits<double>::infinity());
}

TEST_F(SpecificValuesTest, DatesRoundTripInTheCallersOrder) {
  ASSERT_EQ(UP_SetSpecificDate("Alpha", "Birthday", 4, 30, 96), 1);
  EXPECT_EQ(Text("Birthday"), "4/30/96");
  int32_t first = 0, second = 0, third = 0;
  uint32_t timestamp = 0;
  ASSERT_EQ(UP_GetSpecificDate("Alpha", "Birthday", &first, &second, &third, &timestamp), 1);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(second, 30);
  EXPECT_EQ(third, 96);
  EXPECT_EQ(timestamp, now);

  // The setter takes unsigned parts and the getter returns signed ones. 4294967295 is stored in
  // full, comes back with the same 32 bits as -1, and equals the original once cast back.
  ASSERT_EQ(UP_SetSpecificDate("Alpha", "Far", 4294967295u, 0, 7), 1);
  EXPECT_EQ(Text("Far"), "4294967295/0/7");
  ASSERT_EQ(UP_GetSpecificDate("Alpha", "Far", &first, &second, &third, nullptr), 1);
  EXPECT_EQ(static_cast<uint32_t>(first), 4294967295u);
}

TEST_F(SpecificValuesTest, DateTextsReadAsTheirFirstThreeParts) {
  struct Case {
    const char* text;
    int32_t result;
    int32_t first, second, third;
  };
  // Two slashes are needed, whatever stands between them: "//" is a date of three zeros, while
  // "1/2" is refused and leaves the outputs at -5. A part without digits reads as 0, blanks and
  // signs before a number are accepted, a fourth part is ignored, and 4294967296 wraps modulo 2^32
  // to 0.
  const Case cases[] = {
      {"1/2/3/4", 1, 1, 2, 3},       {"a/2/3", 1, 0, 2, 3},      {" 7/ -1/+3", 1, 7, -1, 3},
      {"//", 1, 0, 0, 0},            {"1/2", 0, -5, -5, -5},     {"123", 0, -5, -5, -5},
      {"4294967296/1/1", 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ++now;
    ASSERT_EQ(UP_SetSpecificString("Alpha", "D", c.text), 1);
    int32_t first = -5, second = -5, third = -5;
    uint32_t timestamp = 0;
    EXPECT_EQ(UP_GetSpecificDate("Alpha", "D", &first, &second, &third, &timestamp), c.result);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(third, c.third);
    EXPECT_EQ(timestamp, now) << "stored even when the text is not a date";
  }
}

TEST_F(SpecificValuesTest, TextsRoundTripWithTheirTimestamp) {
  const std::string high_bytes = "caf\xE9 \xFC\xFF [x] ~~";
  const std::string longest(240, 'v');  // with a ten-digit timestamp: 252 characters
  for (const std::string& value : {std::string("Smith"), std::string(""), high_bytes, longest,
                                   std::string("a[b"), std::string("~~"), std::string(" lead and trail ")}) {
    SCOPED_TRACE(value);
    ++now;
    ASSERT_EQ(UP_SetSpecificString("Alpha", "K", value.c_str()), 1);
    uint32_t timestamp = 0;
    EXPECT_EQ(Text("K", &timestamp), value);
    EXPECT_EQ(timestamp, now);
  }
}

TEST_F(SpecificValuesTest, CallerBuffersAreCutAndZeroFilled) {
  ASSERT_EQ(UP_SetSpecificString("Alpha", "Name", "Smith"), 1);
  struct Case {
    int32_t length;
    std::string expected;  // the whole buffer
  };
  // The length counts the terminator: 5 leaves room for "Smit", 6 is the first that holds "Smith"
  // whole, and 1 yields just the zero byte. With 9, the four bytes after the name must all be
  // zero. The strings are built with explicit lengths because a plain literal would end at its
  // first zero.
  const Case cases[] = {
      {1, std::string("\0", 1)},
      {4, std::string("Smi\0", 4)},
      {5, std::string("Smit\0", 5)},
      {6, std::string("Smith\0", 6)},
      {9, std::string("Smith\0\0\0\0", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t timestamp = 0;
    ASSERT_EQ(UP_GetSpecificString("Alpha", "Name", buffer, c.length, &timestamp), 1);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.length)), c.expected);
    // The longest case uses 9 of the 16 bytes, so this index stays inside the array.
    EXPECT_EQ(buffer[c.length], '#') << "nothing past the buffer";
    EXPECT_EQ(timestamp, now);
  }
}

// Seventy ones read whole would be about 1.1e69; cut to 63 digits they give about 1.1e62. The cut
// applies to the number read alone, as the text still comes back with all 70 characters.
TEST_F(SpecificValuesTest, ANumberIsReadFromItsFirst63Characters) {
  const std::string digits(70, '1');
  ASSERT_EQ(UP_SetSpecificString("Alpha", "N", digits.c_str()), 1);
  double number = 0.0;
  ASSERT_EQ(UP_GetSpecificDouble("Alpha", "N", &number, nullptr), 1);
  EXPECT_EQ(number, ParseNumberText(digits.substr(0, 63).c_str()));
  EXPECT_EQ(Text("N"), digits);
}

// Withdrawal blocks access but does not delete the product's values. Refused reads must leave the
// text and the stamp at their starting values, refused writes must leave the file unchanged, and
// enrolling again makes the old value readable.
TEST_F(SpecificValuesTest, WithdrawnValuesHideAndComeBack) {
  ASSERT_EQ(UP_SetSpecificString("Alpha", "K", "kept"), 1);
  ASSERT_EQ(UP_UnRegisterProduct("Alpha"), 1);
  const std::string withdrawn = Bytes();
  double number = 0.0;
  int32_t a = 0, b = 0, c = 0;
  char text[16] = "untouched";
  uint32_t timestamp = 77;
  EXPECT_EQ(UP_SetSpecificString("Alpha", "K", "new"), 0);
  EXPECT_EQ(UP_SetSpecificDouble("Alpha", "K", 1.0), 0);
  EXPECT_EQ(UP_SetSpecificDate("Alpha", "K", 1, 2, 3), 0);
  EXPECT_EQ(UP_GetSpecificString("Alpha", "K", text, sizeof text, &timestamp), 0);
  EXPECT_EQ(UP_GetSpecificDouble("Alpha", "K", &number, &timestamp), 0);
  EXPECT_EQ(UP_GetSpecificDate("Alpha", "K", &a, &b, &c, &timestamp), 0);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(timestamp, 77u);
  EXPECT_EQ(Bytes(), withdrawn);
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  EXPECT_EQ(Text("K"), "kept");
}

TEST_F(SpecificValuesTest, ASecondWriteReplacesTheFirst) {
  ASSERT_EQ(UP_SetSpecificString("Alpha", "K", "first"), 1);
  now = 1800000000;
  // Written under "k" and read as "K": key names match without regard to case, so this replaces
  // the entry instead of adding another.
  ASSERT_EQ(UP_SetSpecificString("Alpha", "k", "second"), 1);
  uint32_t timestamp = 0;
  EXPECT_EQ(Text("K", &timestamp), "second");
  EXPECT_EQ(timestamp, 1800000000u);
  char list[256] = {};
  // With a null key the call lists the section's key names, each followed by a zero byte, and its
  // result leaves out the final closing zero. One one-letter key gives 2; a second entry would
  // give 4.
  EXPECT_EQ(GetPrivateProfileStringA("Alpha", nullptr, "", list, sizeof list, kProfileFileName), 2u)
      << "one entry, not two";
}

TEST_F(SpecificValuesTest, MissingAndEmptyEntriesReadAsNothing) {
  // Written past the exported setter, so the entry is truly empty and carries no timestamp. It
  // reads as missing, unlike an empty value stored by UP_SetSpecificString.
  ASSERT_TRUE(WritePrivateProfileStringA("Alpha", "Empty", "", kProfileFileName));
  char text[8] = "same";
  EXPECT_EQ(UP_GetSpecificString("Alpha", "Missing", text, sizeof text, nullptr), 0);
  EXPECT_EQ(UP_GetSpecificString("Alpha", "Empty", text, sizeof text, nullptr), 0);
  EXPECT_STREQ(text, "same");
  EXPECT_EQ(UP_GetSpecificString("Beta", "Missing", text, sizeof text, nullptr), 0);
}

TEST_F(SpecificValuesTest, NumbersIgnoreTheHostsLocale) {
  // Locale names differ between systems, so several spellings are tried; the first one accepted
  // stays in force for the calls below.
  const char* const german[] = {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German"};
  const char* chosen = nullptr;
  for (const char* name : german) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) {
    // The test script installs one; elsewhere the machine may lack it.
    if (std::getenv("ZDREL_REQUIRE_GERMAN_LOCALE") != nullptr) FAIL() << "no German locale";
    GTEST_SKIP() << "no German locale on this machine";
  }
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%.1f", 1.5);
  // Shows that the locale really changes the decimal sign. Without that, the checks on the stored
  // text would pass and prove nothing.
  const bool comma = std::strcmp(formatted, "1,5") == 0;
  ASSERT_EQ(UP_SetSpecificDouble("Alpha", "Income", 1234.5), 1);
  const std::string text = Text("Income");
  double number = 0.0;
  const int32_t read = UP_GetSpecificDouble("Alpha", "Income", &number, nullptr);
  // The results are held in variables so that the "C" locale is back before they are compared,
  // whether or not the comparisons succeed.
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(comma) << chosen << " should write a decimal comma";
  EXPECT_EQ(text, "1234.500000");
  EXPECT_EQ(read, 1);
  EXPECT_EQ(number, 1234.5);
}

TEST(ClockTest, TimesOutside32BitsAreClamped) {
  // Clamping differs from cutting to 32 bits: -5 would become 4294967291, and both 2^32 and 2^40
  // would become 0.
  EXPECT_EQ(TimestampFromTime(-5), 0u);
  EXPECT_EQ(TimestampFromTime(1700000000), 1700000000u);
  EXPECT_EQ(TimestampFromTime(4294967295LL), 4294967295u);
  EXPECT_EQ(TimestampFromTime(4294967296LL), 4294967295u);
  EXPECT_EQ(TimestampFromTime(1LL << 40), 4294967295u);
}

// The longest key name is stored and read back; one more is refused (above).
TEST_F(SpecificValuesTest, AKeyOfExactly255CharactersIsStored) {
  const std::string key(255, 'k');
  ASSERT_EQ(UP_SetSpecificString("Alpha", key.c_str(), "v"), 1);
  char text[8] = {};
  EXPECT_EQ(UP_GetSpecificString("Alpha", key.c_str(), text, sizeof text, nullptr), 1);
  EXPECT_STREQ(text, "v");
  // A key of 254 characters is a different key and must not be found through the longer one that
  // begins with it.
  EXPECT_EQ(UP_GetSpecificString("Alpha", key.substr(1).c_str(), text, sizeof text, nullptr), 0);
}

// Every refused call returns 0, writes no output and leaves the profile
// byte for byte as it was.
TEST_F(SpecificValuesTest, RefusedInputsChangeNothing) {
  ASSERT_EQ(UP_SetSpecificString("Alpha", "K", "before"), 1);
  const std::string before = Bytes();
  // One character past each limit: values may have 240 characters, keys 255.
  const std::string too_long(241, 'v');
  const std::string long_key(256, 'k');
  struct Case {
    const char* name;
    int32_t result;
  };
  // These start values are shared by all the refused reads and checked once after them, so a
  // single call that writes an output shows up.
  char text[8] = "same";
  double number = 5.0;
  int32_t a = 9, b = 9, c = 9;
  uint32_t timestamp = 77;
  // The calls run while the table is being built, in the order written, so all of them are done
  // before the first check. "K" holds "before", which is no date, but a date read that got as far
  // as the entry would still store its stamp; the 77 left in timestamp shows that the null
  // pointers were refused earlier.
  const Case cases[] = {
      {"value over 240 characters", UP_SetSpecificString("Alpha", "K", too_long.c_str())},
      {"number text over 63 characters", UP_SetSpecificDouble("Alpha", "K", 1e56)},
      {"negative number text over 63", UP_SetSpecificDouble("Alpha", "K", -1e55)},
      {"tab", UP_SetSpecificString("Alpha", "K", "a\tb")},
      {"line feed", UP_SetSpecificString("Alpha", "K", "a\nb")},
      {"carriage return", UP_SetSpecificString("Alpha", "K", "a\rb")},
      {"byte 1", UP_SetSpecificString("Alpha", "K", "\x01")},
      {"byte 31", UP_SetSpecificString("Alpha", "K", "x\x1f")},
      {"empty key", UP_SetSpecificString("Alpha", "", "v")},
      {"key of 256", UP_SetSpecificString("Alpha", long_key.c_str(), "v")},
      {"key with line break", UP_SetSpecificString("Alpha", "a\nb", "v")},
      {"key with =", UP_SetSpecificString("Alpha", "a=b", "v")},
      {"key with [", UP_SetSpecificString("Alpha", "[a", "v")},
      {"key with ;", UP_SetSpecificString("Alpha", ";a", "v")},
      {"key with leading blank", UP_SetSpecificString("Alpha", " a", "v")},
      {"key with trailing blank", UP_SetSpecificString("Alpha", "a\t", "v")},
      {"number under a bad key", UP_SetSpecificDouble("Alpha", "a=b", 1.0)},
      {"date under a bad key", UP_SetSpecificDate("Alpha", "", 1, 2, 3)},
      {"bad product", UP_SetSpecificString("Al]pha", "K", "v")},
      {"not enrolled", UP_SetSpecificString("Beta", "K", "v")},
      {"null product", UP_SetSpecificString(nullptr, "K", "v")},
      {"null key", UP_SetSpecificString("Alpha", nullptr, "v")},
      {"null value", UP_SetSpecificString("Alpha", "K", nullptr)},
      {"null product, number", UP_SetSpecificDouble(nullptr, "K", 1.0)},
      {"null key, date", UP_SetSpecificDate("Alpha", nullptr, 1, 2, 3)},
      {"read under a bad key", UP_GetSpecificString("Alpha", "[K", text, sizeof text, &timestamp)},
      {"read under a long key", UP_GetSpecificString("Alpha", long_key.c_str(), text, sizeof text, &timestamp)},
      {"read null product", UP_GetSpecificString(nullptr, "K", text, sizeof text, &timestamp)},
      {"read null key", UP_GetSpecificString("Alpha", nullptr, text, sizeof text, &timestamp)},
      {"read null buffer", UP_GetSpecificString("Alpha", "K", nullptr, 8, &timestamp)},
      {"read length 0", UP_GetSpecificString("Alpha", "K", text, 0, &timestamp)},
      {"read length -1", UP_GetSpecificString("Alpha", "K", text, -1, &timestamp)},
      {"number null pointer", UP_GetSpecificDouble("Alpha", "K", nullptr, &timestamp)},
      {"number null key", UP_GetSpecificDouble("Alpha", nullptr, &number, &timestamp)},
      {"date null first", UP_GetSpecificDate("Alpha", "K", nullptr, &b, &c, &timestamp)},
      {"date null second", UP_GetSpecificDate("Alpha", "K", &a, nullptr, &c, &timestamp)},
      {"date null third", UP_GetSpecificDate("Alpha", "K", &a, &b, nullptr, &timestamp)},
      {"date null product", UP_GetSpecificDate(nullptr, "K", &a, &b, &c, &timestamp)},
  };
  for (const Case& refused : cases) EXPECT_EQ(refused.result, 0) << refused.name;
  EXPECT_STREQ(text, "same");
  EXPECT_EQ(number, 5.0);
  EXPECT_EQ(a + b + c, 27);
  EXPECT_EQ(timestamp, 77u);
  EXPECT_EQ(Bytes(), before);
  // Comes after the byte comparison because these two calls do write. 9.99999e55 has 56 digits
  // before the point and seven characters from the point on, 63 in all; 1e56 needs 64. A minus
  // sign takes one place, so the negative limit lies a power of ten lower.
  EXPECT_EQ(UP_SetSpecificDouble("Alpha", "K", 9.99999e55), 1) << "63 characters still fit";
  EXPECT_EQ(UP_SetSpecificDouble("Alpha", "K", -9.99999e54), 1);
}

}  // namespace
}  // namespace zdrel::testing
