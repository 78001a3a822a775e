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

bool GiveOwnership(int fd, const Ownership& ownership) {
  struct stat current {};
  if (system_calls::Fstat(fd, &current) != 0) return false;
  if (current.st_uid == ownership.owner && current.st_gid == ownership.group) return true;
  if (system_calls::Fchown(fd, ownership.owner, ownership.group) == 0) return true;
  if (errno != EPERM) return false;
  if (current.st_gid == ownership.group) return true;
  return system_calls::Fchown(fd, static_cast<uid_t>(-1), ownership.group) == 0 || errno == EPERM;
}

}  // namespace zdrel::file_rights
