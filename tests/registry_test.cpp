// Enrolment, withdrawal and the walk over "Products", through the calls an
// application makes. Runs natively and under Wine.
#include <string>
#include <vector>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::testing {
namespace {

using RegistryTest = ProfileTest;

std::vector<std::string> WalkProducts() {
  std::vector<std::string> names;
  ProductList list;
  for (const char* name = FirstProduct(&list); name != nullptr; name = NextProduct(&list)) {
    names.emplace_back(name);
  }
  EXPECT_EQ(NextProduct(&list), nullptr) << "the end of a walk must stay the end";
  EXPECT_EQ(NextProduct(&list), nullptr);
  return names;
}

TEST_F(RegistryTest, NothingIsEnrolledInAMissingProfile) {
  EXPECT_FALSE(ProductIsRegistered("Alpha"));
  EXPECT_EQ(UP_UnRegisterProduct("Alpha"), 0);
  EXPECT_TRUE(WalkProducts().empty());
  EXPECT_FALSE(ReadProfileBytes().has_value()) << "reading must not create the profile";
}

TEST_F(RegistryTest, EnrolTwiceLeavesOneEntryOfOne) {
  EXPECT_EQ(UP_RegisterProduct("Alpha"), 1);
  EXPECT_EQ(UP_RegisterProduct("Alpha"), 1);
  EXPECT_EQ(ReadEntry("Products", "Alpha"), "1");
  EXPECT_EQ(WalkProducts(), std::vector<std::string>{"Alpha"});
  EXPECT_TRUE(ProductIsRegistered("Alpha"));
}

TEST_F(RegistryTest, WithdrawTwiceWritesOnce) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  EXPECT_EQ(UP_UnRegisterProduct("Alpha"), 1);
  EXPECT_EQ(ReadEntry("Products", "Alpha"), "0");
  const std::string after_first = Bytes();
  EXPECT_EQ(UP_UnRegisterProduct("Alpha"), 0);
  EXPECT_EQ(Bytes(), after_first);
  EXPECT_FALSE(ProductIsRegistered("Alpha"));
  EXPECT_EQ(UP_RegisterProduct("Alpha"), 1);
  EXPECT_TRUE(ProductIsRegistered("Alpha"));
}

TEST_F(RegistryTest, OnlyAnEntryReadingExactlyOneIsEnrolled) {
  struct Case {
    const char* entry;
    bool enrolled;
  };
  // Read as Windows reads an integer: other bases, and modulo 2^32.
  const Case cases[] = {{"1", true},     {"01", true},       {"+1", true},  {"2", false},
                        {"0", false},    {"-1", false},      {"x1", false}, {"", false},
                        {"one", false},  {"0x1", true},      {"0b1", true}, {"0X1", false},
                        {"1x", true},    {"4294967297", true}, {"-4294967295", true},
                        {"4294967296", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_TRUE(WriteEntry("Products", "Alpha", c.entry));
    EXPECT_EQ(ProductIsRegistered("Alpha"), c.enrolled);
    if (c.enrolled) continue;
    const std::string before = Bytes();
    EXPECT_EQ(UP_UnRegisterProduct("Alpha"), 0);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(UP_RegisterProduct("Alpha"), 1);
    EXPECT_EQ(ReadEntry("Products", "Alpha"), "1");
  }
}

// A name that could not have been enrolled is not, whatever a hand-edited
// file says of it: "Products" itself, a name that would end a section's
// header. Nothing is read for it, a newest query passes it over, and
// nothing is written for it: neither its withdrawal nor a value.
TEST_F(RegistryTest, ANameThatCouldNotHaveBeenEnrolledIsNotWhateverTheFileSays) {
  for (const char* name : {"products", "PRODUCTS", "a]b"}) {
    SCOPED_TRACE(name);
    RemoveProfile();
    ASSERT_TRUE(WriteEntry("Products", name, "1"));
    ASSERT_TRUE(WriteEntry("Products", "City", "plain"));
    WriteEntry(name, "City", "plain");  // where a section of that name can be written
    EXPECT_FALSE(ProductIsRegistered(name));
    char text[16] = "untouched";
    EXPECT_EQ(UP_GetSpecificString(name, "City", text, sizeof text, nullptr), 0);
    char product[16] = "untouched";
    EXPECT_EQ(UP_GetNewestString("City", text, sizeof text, product, sizeof product), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_STREQ(product, "untouched");
    const std::string before = Bytes();
    EXPECT_EQ(UP_UnRegisterProduct(name), 0);
    EXPECT_EQ(UP_SetSpecificString(name, "City", "set"), 0);
    EXPECT_EQ(Bytes(), before);
  }
}

TEST_F(RegistryTest, RefusedNamesTouchNothing) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  const std::string before = Bytes();
  const char* const refused[] = {"",     "a\nb", "a\rb", "a=b", "a]b",      "[a",      ";a",
                                 " a",   "a ",   "\ta",  "a\t", "Products", "PRODUCTS", "="};
  for (const char* name : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    EXPECT_EQ(UP_RegisterProduct(name), 0);
    EXPECT_EQ(UP_UnRegisterProduct(name), 0);
    EXPECT_FALSE(ProductIsRegistered(name));
    EXPECT_EQ(Bytes(), before);
  }
  EXPECT_EQ(UP_RegisterProduct(nullptr), 0);
  EXPECT_EQ(UP_UnRegisterProduct(nullptr), 0);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(RegistryTest, NamesWithInnerBlanksAndOtherBytesAreFine) {
  for (const char* name : {"Word Pro", "a;b", "a[b", "\xE9t\xE9", "x\ty"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(UP_RegisterProduct(name), 1);
    EXPECT_TRUE(ProductIsRegistered(name));
  }
}

TEST_F(RegistryTest, WalkYieldsEveryNameInFileOrder) {
  ASSERT_TRUE(WriteEntry("Products", "A", "1"));
  ASSERT_TRUE(WriteEntry("Products", "B", "0"));
  ASSERT_TRUE(WriteEntry("Products", "C", "1"));
  ASSERT_TRUE(WriteEntry("A", "key", "value"));  // other sections are not walked
  EXPECT_EQ(WalkProducts(), (std::vector<std::string>{"A", "B", "C"}));
}

// Windows lists the empty key of a line "=value" as an empty name, which
// looks like the end of the list; the walk goes on to the names after it.
TEST_F(RegistryTest, WalkPassesOverAnEmptyName) {
  WriteProfileBytes("[Products]\r\nA=1\r\n=orphan\r\nB=1\r\n");
  EXPECT_EQ(WalkProducts(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(RegistryTest, WalkWithoutProductsSectionYieldsNothing) {
  ASSERT_TRUE(WriteEntry("Alpha", "Income", "5"));
  EXPECT_TRUE(WalkProducts().empty());
}

// The walk reads the list in a buffer that grows while the private-profile
// call says the list was cut short, so that every name is visited whole
// however long the list or a name is; the first read takes 256 bytes, so
// lists around that size and names longer than it are the edges.
TEST_F(RegistryTest, WalkVisitsEveryNameWhole) {
  const std::vector<std::vector<size_t>> cases = {
      {50, 50, 50, 50, 50},  // with the closing zero byte, 256 bytes exactly
      {50, 50, 50, 50, 51},
      {50, 50, 50, 50, 49},  // 254 bytes of names: the list call's result is size - 2
      {254},
      {255, 3},
      {300},
      {600, 1, 600},
      std::vector<size_t>(40, 11),
  };
  for (const std::vector<size_t>& lengths : cases) {
    RemoveProfile();
    std::vector<std::string> names;
    for (size_t i = 0; i < lengths.size(); ++i) {
      names.push_back(std::to_string(i) + "-");  // distinct, whatever the lengths
      names.back().resize(lengths[i], static_cast<char>('a' + i % 26));
      ASSERT_TRUE(WriteEntry("Products", names.back().c_str(), "1"));
    }
    SCOPED_TRACE(::testing::PrintToString(lengths));
    EXPECT_EQ(WalkProducts(), names);
  }
}

}  // namespace
}  // namespace zdrel::testing
