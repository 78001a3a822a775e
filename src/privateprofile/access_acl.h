// A profile's POSIX access ACL (system.posix_acl_access), as far as the lock
// file needs it. A profile may let a user write it by an ACL entry of their
// own rather than by its group: such a writer must be able to open the lock
// file, or it would replace it with one of its own, which the owner in turn
// could not open, and the two would take the lock from each other at every
// save. So a lock file we make carries the profile's ACL, cut down to the
// lock file's rule (read and write for whoever may write the profile,
// nothing for anyone else), with an entry for the profile's owner where the
// lock file is another writer's.
#ifndef ZDREL_PRIVATEPROFILE_ACCESS_ACL_H
#define ZDREL_PRIVATEPROFILE_ACCESS_ACL_H

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zdrel::access_acl {

inline constexpr char kAttributeName[] = "system.posix_acl_access";

// Whether the ACL lets user, or the group group, write by an entry of its
// own (named user or named group, within the mask).
bool LetsWrite(std::string_view acl, uid_t user, gid_t group);

// Whose the profile and its lock file are.
struct Parties {
  uid_t profile_owner;
  gid_t profile_group;
  uid_t lock_owner;
  gid_t lock_group;
};

// The ACL a lock file of parties.lock_owner's and parties.lock_group's takes
// beside a profile with profile_acl; empty where profile_acl is no ACL. A
// lock file whose ACL is exactly this one admits exactly the profile's
// writers.
std::string ForLockFile(std::string_view profile_acl, const Parties& parties);

}  // namespace zdrel::access_acl

#endif  // ZDREL_PRIVATEPROFILE_ACCESS_ACL_H
