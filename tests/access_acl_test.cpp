// A profile's POSIX access ACL as the lock file needs it: who it lets write
// by an entry of their own, and the ACL a lock file beside it takes. Pure
// functions over the kernel's bytes; hostile_test.cpp shows them on disk.
#include "privateprofile/access_acl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "test_support.h"

namespace zdrel::testing {
namespace {

using namespace acl;

TEST(AccessAclTest, OnlyAnEntryOfTheirOwnWithinTheMaskLetsAWriterIn) {
  struct Case {
    const char* what;
    std::string acl;
    bool lets_write;  // user 4242 of group 500
  };
  const Case cases[] = {
      {"a named user's rw", AclBytes({{kUserObject, 6, kNoId}, {kUser, 6, 4242}, {kMask, 6, kNoId}}), true},
      {"a named user's w alone", AclBytes({{kUser, 2, 4242}, {kMask, 2, kNoId}}), true},
      {"a named user's r", AclBytes({{kUser, 4, 4242}, {kMask, 6, kNoId}}), false},
      {"another user's rw", AclBytes({{kUser, 6, 4243}, {kMask, 6, kNoId}}), false},
      {"a named group's rw", AclBytes({{kGroup, 6, 500}, {kMask, 6, kNoId}}), true},
      {"another group's rw", AclBytes({{kGroup, 6, 501}, {kMask, 6, kNoId}}), false},
      {"a group id that is the user's id", AclBytes({{kGroup, 6, 4242}, {kMask, 6, kNoId}}), false},
      {"a mask without w", AclBytes({{kUser, 6, 4242}, {kMask, 4, kNoId}}), false},
      {"no mask", AclBytes({{kUser, 6, 4242}}), true},
      {"the owning group's and others' rw", AclBytes({{kGroupObject, 6, kNoId}, {kOther, 6, kNoId}}), false},
      {"another version", AclBytes({{kUser, 6, 4242}}, 1), false},
      {"a cut entry", AclBytes({{kUser, 6, 4242}}).substr(0, 11), false},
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
  const std::string profile_acl = AclBytes({{kUserObject, 6, kNoId},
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
       AclBytes({{kUserObject, 6, kNoId},
            {kUser, 6, 4242},
            {kUser, 0, 4243},
            {kGroupObject, 6, kNoId},
            {kGroup, 6, 600},
            {kGroup, 0, 601},
            {kMask, 6, kNoId},
            {kOther, 0, kNoId}})},
      {"a named writer's lock file of another group", profile_acl, {1000, 500, 4242, 700},
       AclBytes({{kUserObject, 6, kNoId},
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
       AclBytes({{kUserObject, 6, kNoId},
            {kUser, 6, 4242},
            {kUser, 6, 4243},
            {kGroupObject, 6, kNoId},
            {kGroup, 6, 600},
            {kGroup, 0, 601},
            {kMask, 6, kNoId},
            {kOther, 0, kNoId}})},
      {"a profile whose group may not write, another group's lock file",
       AclBytes({{kUserObject, 6, kNoId}, {kGroupObject, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}}),
       {1000, 500, 1000, 700},
       AclBytes({{kUserObject, 6, kNoId}, {kGroupObject, 0, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}})},
      {"an entry of a kind no ACL has", AclBytes({{kUserObject, 6, kNoId}, {0x40, 6, kNoId}}),
       {1000, 500, 1000, 500}, ""},
      {"no ACL", AclBytes({{kUser, 6, 4242}}).substr(0, 9), {1000, 500, 1000, 500}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(access_acl::ForLockFile(c.profile_acl, c.parties), c.lock_acl) << c.what;
}

}  // namespace
}  // namespace zdrel::testing
