#include "privateprofile/file_rights.h"

#include <cerrno>

#include "privateprofile/system_calls.h"

namespace zdrel::file_rights {

Ownership OwnershipOf(const struct stat& info) {
  Ownership ownership;
  ownership.exists = true;
  ownership.owner = info.st_uid;
  ownership.group = info.st_gid;
  ownership.mode = info.st_mode & 07777;
  return ownership;
}

namespace {

// GiveOwnership on a file whose fstat is current; changed says whether an
// owner or group was given.
bool GiveOwnershipTo(int fd, const struct stat& current, const Ownership& ownership, bool* out_changed) {
  *out_changed = false;
  if (current.st_uid == ownership.owner && current.st_gid == ownership.group) return true;
  if (system_calls::Fchown(fd, ownership.owner, ownership.group) == 0) return *out_changed = true;
  if (errno != EPERM) return false;
  if (current.st_gid == ownership.group) return true;
  if (system_calls::Fchown(fd, static_cast<uid_t>(-1), ownership.group) == 0) return *out_changed = true;
  return errno == EPERM;
}

}  // namespace

bool GiveOwnership(int fd, const Ownership& ownership) {
  struct stat current {};
  if (system_calls::Fstat(fd, &current) != 0) return false;
  bool changed = false;
  return GiveOwnershipTo(fd, current, ownership, &changed);
}

bool GiveRights(int fd, const struct stat& current, const Ownership& ownership, mode_t mode) {
  bool changed = false;
  if (!GiveOwnershipTo(fd, current, ownership, &changed)) return false;
  // A change of owner or group may have cleared set-ID bits, so the mode
  // is set again after one.
  if (!changed && (current.st_mode & 07777) == mode) return true;
  return system_calls::Fchmod(fd, mode) == 0;
}

}  // namespace zdrel::file_rights
