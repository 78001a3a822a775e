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

void WriteEntry(const char* section, const char* key, const char* value) {
  ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, kProfileFileName));
}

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
  EXPECT_EQ(EntryText("Products", "Alpha"), "1");
  EXPECT_EQ(WalkProducts(), std::vector<std::string>{"Alpha"});
  EXPECT_TRUE(ProductIsRegistered("Alpha"));
}

TEST_F(RegistryTest, WithdrawTwiceWritesOnce) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  EXPECT_EQ(UP_UnRegisterProduct("Alpha"), 1);
  EXPECT_EQ(EntryText("Products", "Alpha"), "0");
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
  const Case cases[] = {{"1", true},  {"01", true}, {"+1", true}, {"2", false},
                        {"0", false}, {"-1", false}, {"x1", false}, {"", false},
                        {"one", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    WriteEntry("Products", "Alpha", c.entry);
    EXPECT_EQ(ProductIsRegistered("Alpha"), c.enrolled);
    if (c.enrolled) continue;
    const std::string before = Bytes();
    EXPECT_EQ(UP_UnRegisterProduct("Alpha"), 0);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(UP_RegisterProduct("Alpha"), 1);
    EXPECT_EQ(EntryText("Products", "Alpha"), "1");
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
  WriteEntry("Products", "A", "1");
  WriteEntry("Products", "B", "0");
  WriteEntry("Products", "C", "1");
  WriteEntry("A", "key", "value");  // other sections are not walked
  EXPECT_EQ(WalkProducts(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(RegistryTest, WalkWithoutProductsSectionYieldsNothing) {
  WriteEntry("Alpha", "Income", "5");
  EXPECT_TRUE(WalkProducts().empty());
}

// Names of 50 characters take 51 bytes each: with the closing zero byte,
// five fill the 256 bytes exactly, and one byte more must not be visited.
TEST_F(RegistryTest, WalkVisitsOnlyNamesThatFitWhole) {
  struct Case {
    std::vector<size_t> lengths;
    size_t visited;
  };
  const Case cases[] = {
      {{50, 50, 50, 50, 50}, 5},
      {{50, 50, 50, 50, 51}, 4},
      {{50, 50, 50, 50, 50, 50}, 5},
      {{254}, 1},
      {{255, 3}, 0},
  };
  for (const Case& c : cases) {
    RemoveProfile();
    std::vector<std::string> names;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      names.push_back(std::string(c.lengths[i] - 1, static_cast<char>('a' + i)) + "Z");
      WriteEntry("Products", names.back().c_str(), "1");
    }
    names.resize(c.visited);
    SCOPED_TRACE(::testing::PrintToString(c.lengths));
    EXPECT_EQ(WalkProducts(), names);
  }
}

}  // namespace
}  // namespace zdrel::testing
