// The C boundary when the C++ inside fails: every allocation the library
// makes can be refused, as a host short of memory would refuse it, and each
// exported call must then return 0, write none of its outputs and leave the
// profile byte for byte as it was, rather than let an exception unwind into
// a C, Visual Basic or Delphi caller. A program of its own, since it
// replaces the global operator new.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <vector>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "privateprofile/failure_record.h"
#include "test_support.h"
#include "zdrel32.h"

namespace {

// Allocations from now on: -1 lets all through, n refuses the one after the
// next n.
long g_allocations_until_refusal = -1;
long g_refused = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_until_refusal == 0) {
    ++g_refused;
    throw std::bad_alloc();
  }
  if (g_allocations_until_refusal > 0) --g_allocations_until_refusal;
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace zdrel::testing {
namespace {

class BoundaryTest : public ProfileTest {
 protected:
  void TearDown() override {
    g_allocations_until_refusal = -1;
    ProfileTest::TearDown();
  }
};

// Every call that reaches the profile, with all its allocations refused:
// 0, and outputs as they were.
TEST_F(BoundaryTest, EveryCallReturnsZeroWhenNoAllocationIsGranted) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "City", "Lisbon"), 1);
  ASSERT_EQ(UP_SetSpecificDate("Alpha", "Born", 1, 2, 3), 1);
  ASSERT_EQ(UP_SetSpecificDouble("Alpha", "Income", 1.5), 1);
  const std::string before = Bytes();
  char text[16];
  char product[16];
  std::memset(text, 'x', sizeof text);
  std::memset(product, 'x', sizeof product);
  int32_t first = -7, second = -7, third = -7;
  double number = -7;
  uint32_t timestamp = 7;
  g_refused = 0;
  g_allocations_until_refusal = 0;
  const int32_t results[] = {
      UP_RegisterProduct("Beta"),
      UP_UnRegisterProduct("Alpha"),
      UP_SetSpecificString("Alpha", "City", "Porto"),
      UP_SetSpecificDate("Alpha", "Born", 4, 5, 6),
      UP_SetSpecificDouble("Alpha", "Income", 2.5),
      UP_GetSpecificString("Alpha", "City", text, sizeof text, &timestamp),
      UP_GetSpecificDate("Alpha", "Born", &first, &second, &third, &timestamp),
      UP_GetSpecificDouble("Alpha", "Income", &number, &timestamp),
      UP_GetNewestString("City", text, sizeof text, product, sizeof product),
      UP_GetNewestDate("Born", &first, &second, &third, product, sizeof product),
      UP_GetNewestDouble("Income", &number, product, sizeof product),
  };
  g_allocations_until_refusal = -1;
  for (size_t call = 0; call < std::size(results); ++call) EXPECT_EQ(results[call], 0) << "call " << call;
  EXPECT_GT(g_refused, 0) << "the calls did ask for memory";
  EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
  EXPECT_EQ(std::string(product, sizeof product), std::string(sizeof product, 'x'));
  EXPECT_EQ(first, -7);
  EXPECT_EQ(number, -7);
  EXPECT_EQ(timestamp, 7u);
  EXPECT_EQ(Bytes(), before);
}

// Each call whose nth allocation is refused, for every n until it needs no
// more: 0 with its outputs as they were, or its whole answer; never 1 for a
// call that did not finish.
TEST_F(BoundaryTest, EveryCallRefusedAnyAllocationFailsWholeOrAnswersWhole) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "City", "Lisbon"), 1);
  ASSERT_EQ(UP_SetSpecificDouble("Alpha", "Income", 1.5), 1);
  struct Case {
    const char* call;
    int32_t (*make)(std::string* out_answer);
    const char* answer;
  };
  const Case cases[] = {
      {"get a text",
       [](std::string* out) {
         char text[16] = "untouched";
         const int32_t result = UP_GetSpecificString("Alpha", "City", text, sizeof text, nullptr);
         *out = text;
         return result;
       },
       "Lisbon"},
      {"get a number",
       [](std::string* out) {
         double number = -7;
         const int32_t result = UP_GetSpecificDouble("Alpha", "Income", &number, nullptr);
         *out = number == -7 ? "untouched" : std::to_string(number);
         return result;
       },
       "1.500000"},
      {"get the newest text",
       [](std::string* out) {
         char text[16] = "untouched";
         char product[16] = "";
         const int32_t result = UP_GetNewestString("City", text, sizeof text, product, sizeof product);
         *out = text;
         return result;
       },
       "Lisbon"},
  };
  for (const Case& c : cases) {
    for (long granted = 0;; ++granted) {
      SCOPED_TRACE(std::string(c.call) + ", allocations granted: " + std::to_string(granted));
      // A new version of the profile each time, so that no kept answer spares the work.
      ASSERT_EQ(UP_SetSpecificString("Alpha", "Other", std::to_string(granted).c_str()), 1);
      std::string answer;
      g_refused = 0;
      g_allocations_until_refusal = granted;
      const int32_t result = c.make(&answer);
      g_allocations_until_refusal = -1;
      EXPECT_EQ(answer, result == 1 ? c.answer : "untouched");
      if (g_refused == 0) {
        EXPECT_EQ(result, 1);
        break;
      }
      ASSERT_LT(granted, 10000);
    }
  }
}

// A write whose nth allocation is refused, for every n until one succeeds:
// each attempt either fails and changes nothing, or succeeds whole.
TEST_F(BoundaryTest, AWriteRefusedAnyAllocationLosesNothing) {
  ASSERT_EQ(UP_RegisterProduct("Alpha"), 1);
  ASSERT_EQ(UP_SetSpecificString("Alpha", "City", "Lisbon"), 1);
  ASSERT_EQ(setxattr(ProfilePath().c_str(), "user.zdrel.test", "kept", 4, 0), 0)
      << "the attribute copy must be among what a save allocates for";
  const int descriptors = OpenDescriptors();
  for (long granted = 0;; ++granted) {
    SCOPED_TRACE("allocations granted: " + std::to_string(granted));
    const std::string before = Bytes();
    g_allocations_until_refusal = granted;
    const int32_t result = UP_SetSpecificString("Alpha", "City", "Porto");
    g_allocations_until_refusal = -1;
    char text[256] = {};
    ASSERT_EQ(UP_GetSpecificString("Alpha", "City", text, sizeof text, nullptr), 1);
    if (result == 1) {
      EXPECT_STREQ(text, "Porto");
      break;
    }
    EXPECT_EQ(Bytes(), before);
    EXPECT_STREQ(text, "Lisbon");
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor lost to the host";
    EXPECT_EQ(DirectoryEntries(directory_), (std::vector<std::string>{"zandurel.ini", "zandurel.ini.lock"}));
    ASSERT_LT(granted, 10000) << "a write that never succeeds";
  }
}

// The record of why a call failed is noted whatever memory is short: a
// path that cannot be copied is left out, never left from an earlier
// failure, which would send whoever reads the record to the wrong file.
TEST_F(BoundaryTest, AFailureWhosePathCannotBeCopiedNamesNoFile) {
  using failure_record::Kind;
  using failure_record::Step;
  const std::string earlier = "/earlier.ini";  // short enough to need no allocation of its own
  const std::string later = ProfilePath() + ".lock";
  failure_record::Clear();
  failure_record::Note(Kind::kSystem, Step::kRead, earlier, EIO);
  ASSERT_EQ(failure_record::Last().path, earlier);
  g_refused = 0;
  g_allocations_until_refusal = 0;
  failure_record::Note(Kind::kLockBusy, Step::kTakeLock, later);
  g_allocations_until_refusal = -1;
  ASSERT_GT(g_refused, 0) << "the path's copy did ask for memory";
  const failure_record::Failure& why = failure_record::Last();
  EXPECT_EQ(why.kind, Kind::kLockBusy);
  EXPECT_EQ(why.step, Step::kTakeLock);
  EXPECT_EQ(why.error, 0);
  EXPECT_EQ(why.path, "");
  failure_record::Clear();
}

}  // namespace
}  // namespace zdrel::testing
