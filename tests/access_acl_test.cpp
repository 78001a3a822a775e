// A profile's POSIX access ACL as the lock file needs it: who it lets write
// by an entry of their own, and the ACL a lock file beside it takes. Pure
// functions over the kernel's bytes; hostile_test.cpp shows them on disk.
#include "privateprofile/access_acl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace zdrel::testing {
namespace {

constexpr uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                   kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

// The kernel's bytes of an ACL: version 2, then (tag, permissions, id).
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> entries, uint32_t version = 2) {
  std::string bytes;
  const auto put = [&bytes](uint32_t number, int size) {
    for (int index = 0; index < size; ++index) bytes.push_back(static_cast<char>(number >> (8 * index)));
  };
  put(version, 4);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

TEST(AccessAclTest, OnlyAnEntryOfTheirOwnWithinTheMaskLetsAWriterIn) {
  struct Case {
    const char* what;
    std::string acl;
    bool lets_write;  // user 4242 of group 500
  };
  const Case cases[] = {
      {"a named user's rw", Acl({{kUserObject, 6, kNoId}, {kUser, 6, 4242}, {kMask, 6, kNoId}}), true},
      {"a named user's w alone", Acl({{kUser, 2, 4242}, {kMask, 2, kNoId}}), true},
      {"a named user's r", Acl({{kUser, 4, 4242}, {kMask, 6, kNoId}}), false},
      {"another user's rw", Acl({{kUser, 6, 4243}, {kMask, 6, kNoId}}), false},
      {"a named group's rw", Acl({{kGroup, 6, 500}, {kMask, 6, kNoId}}), true},
      {"another group's rw", Acl({{kGroup, 6, 501}, {kMask, 6, kNoId}}), false},
      {"a group id that is the user's id", Acl({{kGroup, 6, 4242}, {kMask, 6, kNoId}}), false},
      {"a mask without w", Acl({{kUser, 6, 4242}, {kMask, 4, kNoId}}), false},
      {"no mask", Acl({{kUser, 6, 4242}}), true},
      {"the owning group's and others' rw", Acl({{kGroupObject, 6, kNoId}, {kOther, 6, kNoId}}), false},
      {"another version", Acl({{kUser, 6, 4242}}, 1), false},
      {"a cut entry", Acl({{kUser, 6, 4242}}).substr(0, 11), false},
      {"no header", std::string("\x02\x00\x00", 3), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(access_acl::LetsWrite(c.acl, 4242, 500), c.lets_write) << c.what;
}

// The lock file's ACL is the profile's cut down to the lock file's rule:
// read and write for whoever may write the profile, nothing for anyone
// else, the owner's entry and the mask rw; where the lock file is another
// writer's, the profile's owner (and its group, where that writes) named.
TEST(AccessAclTest, ALockFileTakesTheProfilesWritersAndNoOneElse) {
  const std::string profile_acl = Acl({{kUserObject, 6, kNoId},
                                       {kUser, 6, 4242},
                                       {kUser, 4, 4243},
                                       {kGroupObject, 6, kNoId},
                                       {kGroup, 2, 600},
                                       {kGroup, 4, 601},
                                       {kMask, 6, kNoId},
                                       {kOther, 4, kNoId}});
  struct Case {
    const char* what;
    std::string profile_acl;
    access_acl::Parties parties;
    std::string lock_acl;
  };
  const Case cases[] = {
      {"the owner's lock file of the profile's group", profile_acl, {1000, 500, 1000, 500},
       Acl({{kUserObject, 6, kNoId},
            {kUser, 6, 4242},
            {kUser, 0, 4243},
            {kGroupObject, 6, kNoId},
            {kGroup, 6, 600},
            {kGroup, 0, 601},
            {kMask, 6, kNoId},
            {kOther, 0, kNoId}})},
      {"a named writer's lock file of another group", profile_acl, {1000, 500, 4242, 700},
       Acl({{kUserObject, 6, kNoId},
            {kUser, 6, 1000},
            {kUser, 6, 4242},
            {kUser, 0, 4243},
            {kGroupObject, 0, kNoId},
            {kGroup, 6, 500},
            {kGroup, 6, 600},
            {kGroup, 0, 601},
            {kMask, 6, kNoId},
            {kOther, 0, kNoId}})},
      {"a reader named where the owner must be", profile_acl, {4243, 500, 1000, 500},
       Acl({{kUserObject, 6, kNoId},
            {kUser, 6, 4242},
            {kUser, 6, 4243},
            {kGroupObject, 6, kNoId},
            {kGroup, 6, 600},
            {kGroup, 0, 601},
            {kMask, 6, kNoId},
            {kOther, 0, kNoId}})},
      {"a profile whose group may not write, another group's lock file",
       Acl({{kUserObject, 6, kNoId}, {kGroupObject, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}}),
       {1000, 500, 1000, 700},
       Acl({{kUserObject, 6, kNoId}, {kGroupObject, 0, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}})},
      {"an entry of a kind no ACL has", Acl({{kUserObject, 6, kNoId}, {0x40, 6, kNoId}}), {1000, 500, 1000, 500}, ""},
      {"no ACL", Acl({{kUser, 6, 4242}}).substr(0, 9), {1000, 500, 1000, 500}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(access_acl::ForLockFile(c.profile_acl, c.parties), c.lock_acl) << c.what;
}

}  // namespace
}  // namespace zdrel::testing
