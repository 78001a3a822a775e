// What a file the layer creates beside a profile takes from it: the owner,
// group and mode of the profile it replaces or guards, so that exactly those
// who could reach the profile before can reach its successor or its lock.
#ifndef ZDREL_PRIVATEPROFILE_FILE_RIGHTS_H
#define ZDREL_PRIVATEPROFILE_FILE_RIGHTS_H

#include <sys/stat.h>
#include <sys/types.h>

namespace zdrel::file_rights {

// A profile the layer creates itself is its user's alone.
inline constexpr mode_t kNewProfileMode = 0600;

struct Ownership {
  bool exists = false;  // false: no profile to take rights from
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = kNewProfileMode;
};

Ownership OwnershipOf(const struct stat& info);

// Gives fd the profile's owner and group: the owner where the caller may
// (root, say), the group whenever the caller belongs to it. What the caller
// may not give is left as it is. False on any other failure.
bool GiveOwnership(int fd, const Ownership& ownership);
// GiveOwnership, then mode, which is set only where the file's differs:
// most profiles are their owner's alone, as a new file of ours already is.
// current is fd's fstat, which the caller has just made.
bool GiveRights(int fd, const struct stat& current, const Ownership& ownership, mode_t mode);

}  // namespace zdrel::file_rights

#endif  // ZDREL_PRIVATEPROFILE_FILE_RIGHTS_H
