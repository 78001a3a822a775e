// Which enrolled product stored a key most recently, through the exported
// queries, with writes stamped at chosen times.
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

// Stores entries under chosen timestamps, then checks which product the newest queries name and
// what they leave in the caller's outputs. Writes take their stamp from the shared now, so it has
// to be set before each write whose time matters, and it keeps its value until set again. The
// fixture enrols A before B, and that order decides ties. Most tests write through WriteAt and
// read through NewestString; the tests on numbers, dates and buffer lengths call the exported
// functions directly, and two put raw bytes in the profile to play a damaged file or another
// program.
class NewestValuesTest : public StampedProfileTest {
 protected:
  void SetUp() override {
    StampedProfileTest::SetUp();
    ASSERT_EQ(UP_RegisterProduct("A"), 1);
    ASSERT_EQ(UP_RegisterProduct("B"), 1);
  }
  // Leaves now at the given timestamp, so a later direct write in the same test carries it too. A
  // failed ASSERT here returns from this helper only; the calling test runs on.
  static void WriteAt(uint32_t timestamp, const char* product, const char* key, const char* value) {
    now = timestamp;
    ASSERT_EQ(UP_SetSpecificString(product, key, value), 1);
  }
  struct Found {
    int32_t result;
    std::string value;
    std::string product;
  };
  // Both buffers start as "untouched", so a query that returns 0 can be shown to have written
  // neither. They hold 255 characters and a zero byte; a longer name comes back cut.
  static Found NewestString(const char* key) {
    char value[256] = "untouched";
    char product[256] = "untouched";
    const int32_t result = UP_GetNewestString(key, value, sizeof value, product, sizeof product);
    return {result, value, product};
  }
};

TEST_F(NewestValuesTest, TheGreatestTimestampWinsAndTiesGoToTheFirstListed) {
  struct Case {
    uint32_t a_time;
    uint32_t b_time;
    const char* product;
  };
  // The pair 4294967295 and 1 needs an unsigned comparison: taken as signed, the first would be -1
  // and B would win. A is written first in each round, so 900 against 700 shows that the timestamp
  // decides and not the order of writing.
  const Case cases[] = {{700, 900, "B"}, {900, 700, "A"}, {800, 800, "A"}, {0, 1, "B"}, {4294967295u, 1, "A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a_time) + " vs " + std::to_string(c.b_time));
    WriteAt(c.a_time, "A", "City", "Aville");
    WriteAt(c.b_time, "B", "City", "Btown");
    const Found found = NewestString("City");
    EXPECT_EQ(found.result, 1);
    EXPECT_EQ(found.product, c.product);
    EXPECT_EQ(found.value, std::string(c.product) == "A" ? "Aville" : "Btown");
  }
}

// Every enrolled product is consulted, however many and however long their
// names: a product the walk missed would make an older value look newest.
TEST_F(NewestValuesTest, EveryProductIsConsultedHoweverLongTheList) {
  std::vector<std::string> products;
  // With their zero bytes these names take 40 * 12 = 480 bytes, and the 300-character name adds
  // 301, so a key list read into a small fixed buffer would lose products from its end.
  for (int i = 0; i < 40; ++i) products.push_back("Product" + std::to_string(1000 + i));  // 11 characters
  products.push_back(std::string(300, 'L'));
  uint32_t time = 1000;
  for (const std::string& product : products) {
    ASSERT_EQ(UP_RegisterProduct(product.c_str()), 1);
    // The first product is stamped 1001 and the 41st, the long name, 1041, which makes the last
    // one listed the newest.
    ++time;
    WriteAt(time, product.c_str(), "City", ("v" + std::to_string(time)).c_str());
  }
  Found found = NewestString("City");
  EXPECT_EQ(found.result, 1);
  EXPECT_EQ(found.value, "v1041");
  EXPECT_EQ(found.product, std::string(255, 'L')) << "cut to the caller's buffer";
  WriteAt(++time, "Product1039", "City", "last");
  found = NewestString("City");
  EXPECT_EQ(found.product, "Product1039");
  EXPECT_EQ(found.value, "last");
}

// A null date output, whichever, refuses the query before any is written.
TEST_F(NewestValuesTest, ANullDateOutputGivesZeroWhileADateIsStored) {
  now = 500;
  // The date is stored first, so the zeros below come from the null output and not from a missing
  // entry.
  ASSERT_EQ(UP_SetSpecificDate("A", "Start", 1, 2, 3), 1);
  int32_t parts[3] = {7, 7, 7};
  char product[8] = "same";
  for (int null_part = 0; null_part < 3; ++null_part) {
    SCOPED_TRACE(null_part);
    // Rebuilt each round so that exactly one output is null.
    int32_t* outputs[3] = {&parts[0], &parts[1], &parts[2]};
    outputs[null_part] = nullptr;
    EXPECT_EQ(UP_GetNewestDate("Start", outputs[0], outputs[1], outputs[2], product, sizeof product), 0);
  }
  EXPECT_EQ(parts[0] + parts[1] + parts[2], 21);
  EXPECT_STREQ(product, "same");
  EXPECT_EQ(UP_GetNewestDate("Start", &parts[0], &parts[1], &parts[2], product, sizeof product), 1);
  // The weights tell the parts apart: 1, 2, 3 gives 123, while a swapped pair would give another
  // number.
  EXPECT_EQ(parts[0] * 100 + parts[1] * 10 + parts[2], 123);
}

TEST_F(NewestValuesTest, AWithdrawnProductIsPassedOverEvenWhenNewest) {
  WriteAt(700, "A", "City", "Aville");
  WriteAt(900, "B", "City", "Btown");
  // Withdrawn only after its write, because a write for a product that is not enrolled returns 0.
  ASSERT_EQ(UP_UnRegisterProduct("B"), 1);
  const Found found = NewestString("City");
  EXPECT_EQ(found.product, "A");
  EXPECT_EQ(found.value, "Aville");
}

TEST_F(NewestValuesTest, APlainEntryWithoutTimestampLosesToAStampedOne) {
  // Goes past UP_SetSpecificString, which would add a timestamp to the text.
  ASSERT_TRUE(WritePrivateProfileStringA("A", "City", "Plainville", kProfileFileName));
  EXPECT_EQ(NewestString("City").value, "Plainville") << "alone, it is found";
  // Even 1 is enough to win, since an entry without a timestamp counts as 0.
  WriteAt(1, "B", "City", "Btown");
  EXPECT_EQ(NewestString("City").product, "B");
}

// An entry of a damaged file with a zero byte inside: a newest query must
// read it as the specific read does, the text before the zero byte with no
// timestamp, and not find the bytes after it.
TEST_F(NewestValuesTest, BytesAfterAZeroByteInAnEntryAreNotRead) {
  WriteAt(500, "B", "City", "Btown");
  const std::string profile = Bytes();
  // The explicit length carries the text past its inner zero byte, where a plain C string would
  // end. If the bytes after it were read, 900 could pass for A's timestamp and beat B's 500.
  WriteProfileBytes(profile + "[A]\r\nCity=" + std::string("Aville\0junk[900]", 17) + "\r\n");
  char text[256] = {};
  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint32_t timestamp = 1;
  ASSERT_EQ(UP_GetSpecificString("A", "City", text, sizeof text, &timestamp), 1);
  EXPECT_STREQ(text, "Aville");
  EXPECT_EQ(timestamp, 0u);
  const Found found = NewestString("City");
  EXPECT_EQ(found.product, "B") << "Aville carries no timestamp";
  EXPECT_EQ(found.value, "Btown");
}

TEST_F(NewestValuesTest, NothingFoundWritesNothing) {
  for (const char* key : {"Missing", "", "a=b"}) {
    SCOPED_TRACE(key);
    const Found found = NewestString(key);
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.value, "untouched");
    EXPECT_EQ(found.product, "untouched");
    double number = 5.0;
    int32_t d[3] = {7, 7, 7};
    char product[8] = "same";
    EXPECT_EQ(UP_GetNewestDouble(key, &number, product, sizeof product), 0);
    EXPECT_EQ(UP_GetNewestDate(key, &d[0], &d[1], &d[2], product, sizeof product), 0);
    EXPECT_EQ(number, 5.0);
    EXPECT_EQ(d[0] + d[1] + d[2], 21);
    EXPECT_STREQ(product, "same");
  }
  // An entry is stored before both products are withdrawn, so the last query returns 0 for want of
  // an enrolled product, not of a value.
  WriteAt(5, "A", "City", "x");
  ASSERT_EQ(UP_UnRegisterProduct("A"), 1);
  ASSERT_EQ(UP_UnRegisterProduct("B"), 1);
  EXPECT_EQ(UP_SetSpecificString("A", "City", "x"), 0);
  EXPECT_EQ(NewestString("City").result, 0);
}

TEST_F(NewestValuesTest, AMalformedNewestDateLosesToAnOlderWellFormedOne) {
  now = 700;
  ASSERT_EQ(UP_SetSpecificDate("A", "Due", 4, 30, 96), 1);
  // The dashes keep this text from being read as a date, so the date query passes over 900 and
  // settles on A's 700.
  WriteAt(900, "B", "Due", "4-30-96");
  int32_t first = 0, second = 0, third = 0;
  char product[8] = {};
  ASSERT_EQ(UP_GetNewestDate("Due", &first, &second, &third, product, sizeof product), 1);
  EXPECT_EQ(std::string(product), "A");
  // 4 * 10000 + 30 * 100 + 96 = 43096, which fixes the order of the three parts.
  EXPECT_EQ(first * 10000 + second * 100 + third, 43096);
}

TEST_F(NewestValuesTest, ANewestTextThatIsNoNumberReadsAsZero) {
  now = 700;
  ASSERT_EQ(UP_SetSpecificDouble("A", "Rate", 2.5), 1);
  // Unlike a malformed date, a text that is no number still wins by its timestamp; the value then
  // reads as 0.
  WriteAt(900, "B", "Rate", "n/a");
  double number = 5.0;
  char product[8] = {};
  ASSERT_EQ(UP_GetNewestDouble("Rate", &number, product, sizeof product), 1);
  EXPECT_EQ(number, 0.0);
  EXPECT_STREQ(product, "B");
}

// An answer found once is taken again only by the same query on the same
// version of the profile: a query of another kind picks its own entry, and
// a change made by another program is seen at once.
TEST_F(NewestValuesTest, AnAnswerIsTakenAgainOnlyForTheSameQueryAndVersion) {
  now = 700;
  ASSERT_EQ(UP_SetSpecificDate("A", "Due", 4, 30, 96), 1);
  WriteAt(900, "B", "Due", "soon");
  int32_t first = 0, second = 0, third = 0;
  char product[8] = {};
  // The second round repeats each query on an unchanged profile, where an earlier answer may be
  // used again. The string query must still give B and the date query A, because "soon" is no
  // date.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(NewestString("Due").product, "B");
    ASSERT_EQ(UP_GetNewestDate("Due", &first, &second, &third, product, sizeof product), 1);
    EXPECT_STREQ(product, "A");
    EXPECT_EQ(first * 10000 + second * 100 + third, 43096);
    EXPECT_EQ(NewestString("Other").result, 0);
  }
  // B withdrawn by another program, in a file of the same size.
  std::string bytes = Bytes();
  const size_t enrolment = bytes.find("B=1");
  ASSERT_NE(enrolment, std::string::npos);
  // The offset 2 skips "B=" and lands on the digit. Changing it in place keeps the length, so a
  // check of the file's size alone would miss the edit.
  bytes[enrolment + 2] = '0';
  WriteProfileBytes(bytes);
  EXPECT_EQ(NewestString("Due").product, "A");
}

TEST_F(NewestValuesTest, ProductBuffersAreOptionalAndCut) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  WriteAt(999, "Alpha", "City", "Alphaville");
  struct Case {
    char* buffer;
    int32_t length;
    std::string expected;
  };
  char buffer[8];
  // A null buffer is accepted with either length. Length 4 cuts Alpha to three characters and a
  // zero byte, 1 leaves room for the zero byte alone, and 7 shows that the rest of the buffer is
  // filled with zeros.
  const Case cases[] = {{nullptr, 0, ""}, {nullptr, 4, ""}, {buffer, 4, std::string("Alp\0", 4)},
                        {buffer, 1, std::string("\0", 1)}, {buffer, 7, std::string("Alpha\0\0", 7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::memset(buffer, '#', sizeof buffer);
    char value[4];
    ASSERT_EQ(UP_GetNewestString("City", value, sizeof value, c.buffer, c.length), 1);
    EXPECT_STREQ(value, "Alp");
    if (c.buffer != nullptr) {
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.length)), c.expected);
      // The byte just past the stated length must keep its mark; the lengths stop at 7 so that
      // this index stays inside the 8 bytes.
      EXPECT_EQ(buffer[c.length], '#');
    }
  }
  char value[8];
  // Length 0 is refused only with a real buffer, which could not take even the closing zero byte;
  // with a null one it means no product name is wanted.
  EXPECT_EQ(UP_GetNewestString("City", value, sizeof value, buffer, 0), 0) << "a buffer of length 0";
  EXPECT_EQ(UP_GetNewestString("City", value, 0, nullptr, 0), 0);
  EXPECT_EQ(UP_GetNewestString("City", nullptr, 8, nullptr, 0), 0);
  EXPECT_EQ(UP_GetNewestString(nullptr, value, sizeof value, nullptr, 0), 0);
  double number = 0;
  int32_t d = 0;
  EXPECT_EQ(UP_GetNewestDouble("City", nullptr, nullptr, 0), 0);
  EXPECT_EQ(UP_GetNewestDouble("City", &number, buffer, -1), 0);
  EXPECT_EQ(UP_GetNewestDate("City", &d, nullptr, &d, nullptr, 0), 0);
}

TEST_F(NewestValuesTest, OneValueTravelsFromOneProductToAnother) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_RegisterProduct("Beta"), 1);
  now = 1700000000;
  ASSERT_EQ(UP_SetSpecificDouble("Alpha", "Income", 1234.5), 1);
  double number = 0.0;
  char product[16] = {};
  ASSERT_EQ(UP_GetNewestDouble("Income", &number, product, sizeof product), 1);
  EXPECT_EQ(number, 1234.5);
  EXPECT_STREQ(product, "Alpha");
}

TEST_F(NewestValuesTest, QueriesInSeveralThreadsAtOnceAgree) {
  WriteAt(700, "A", "City", "Aville");
  WriteAt(900, "B", "City", "Btown");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread touches only its own element, so
  // the counts need no lock.
  std::vector<int> right(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &right] {
      for (int i = 0; i < 50; ++i) {
        char value[16] = {};
        char product[4] = {};
        if (UP_GetNewestString("City", value, sizeof value, product, sizeof product) == 1 &&
            std::strcmp(value, "Btown") == 0 && std::strcmp(product, "B") == 0) {
          ++right[t];
        }
      }
    });
  }
  // Joined before the counts are read, and because destroying a thread that is still joinable ends
  // the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right, std::vector<int>(4, 50));
}

TEST(TimestampIsNewerTest, ComparesAsUnsigned) {
  struct Case {
    uint32_t a, b;
    int32_t newer;
  };
  // The comparison makes no allowance for wrap-around: 4294967295 is newer than 1, although a
  // counter that wrapped would reach 1 later.
  const Case cases[] = {{1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {4294967295u, 1, 1}, {1, 4294967295u, 0}, {900, 900, 0}};
  for (const Case& c : cases) EXPECT_EQ(UP_TimestampIsNewer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

}  // namespace
}  // namespace zdrel::testing
