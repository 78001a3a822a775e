// How this layer takes the lock between processes whose rules
// common/profile_sharing.h states (who takes it, for how long, who may,
// and that it counts only at the name): writers exclusively for a whole
// save, a reader that must read the file afresh shared for the read.
//
// Two kinds of lock are taken on the lock file. An open-file-description lock
// (F_OFD_SETLK) over every byte below the turn's is the one that counts
// (the turn, one byte further on, is taken the same way): it conflicts with
// the classic record locks other programs take, and Wine carries a Windows
// program's byte-range lock to the Unix file as exactly such a record lock.
// Like a flock, and unlike a classic record lock, the lock belongs to our own
// open file description, so it holds between the threads of one process and
// no close of another descriptor of the file (the host's, say) can drop it.
// Writers also take a flock, which is what earlier versions of this layer
// took, so that a process still running one of them is excluded too; not
// where the flock is itself a record lock on the server (NFS), which the
// record lock conflicts with already.
//
// The check at the name is the device and inode, once the lock is had and
// again just before a save's rename (StillAtName). The instant between that
// check and the rename is narrowed further by the save's sweep of
// temporaries: a native writer whose lock was taken from under it finds its
// temporary gone and its rename failing, and reports its write as not made.
//
// Whether a lock file is a writer's is told here from the fstat of the lock
// file just opened, before any wait, against the owner, group and mode the
// caller found on the profile. A lock file that a writer cannot use for
// another reason (it may not open it for writing, it is no regular file, or
// it belongs to a user who may not write the profile) is replaced too, under
// the lock of the old one where a writer of ours may hold it, so that such a
// writer finishes first; a reader that may not open the lock file reads
// without it.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_LOCK_H
#define ZDREL_PRIVATEPROFILE_PROFILE_LOCK_H

#include <sys/stat.h>

#include <string>

#include "common/profile_sharing.h"
#include "privateprofile/file_rights.h"
#include "privateprofile/fork_guard.h"

namespace zdrel::profile_lock {

using profile_sharing::kLockWaitMilliseconds;

// The lock file of a profile at a path whose links are resolved.
std::string LockFilePath(const std::string& profile_path);

// The mode a lock file of a profile with profile_mode takes: read and write
// for the owner, and for the group and others exactly where the profile
// lets them write.
mode_t LockFileMode(mode_t profile_mode);

enum class Mode {
  kShared,     // a read: waits only for writers; never creates the lock file
  kExclusive,  // a save: waits for everyone
};

class ProfileLock {
 public:
  // Waits for the lock of the profile at profile_path (links resolved),
  // whose owner, group and mode are ownership's (not exists: no profile yet).
  ProfileLock(const std::string& profile_path, const file_rights::Ownership& ownership, Mode mode);
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

  bool held() const { return lock_file_.fd() >= 0; }
  // The lock file, open while held: its content is the rollback journal.
  int fd() const { return lock_file_.fd(); }
  // No lock file a reader may use (none yet, or one it may not open): the
  // read goes on without one. A writer is never left without a lock.
  bool unavailable() const { return unavailable_; }
  // Whether the lock file held is still the one at its name. False with
  // errno ENOENT (deleted) or ESTALE (another file there) when it is not,
  // any other errno when that could not be told.
  bool StillAtName() const;

 private:
  bool TakeShared(int64_t deadline);
  bool TakeExclusive(int64_t deadline);
  bool OpenForWriting(int64_t deadline);
  bool ReplaceLockFile(int64_t deadline);
  bool CreateAtName();
  bool CreateReplacement(std::string* out_path);
  bool LockHeld(Mode mode, int64_t deadline);
  void NoteFailure(int64_t deadline) const;
  void NoteIdentity(const struct stat& info);
  void NoteIdentityOfOpenFile();
  void BringRightsInLine();
  const std::string& ProfileAcl();
  auto profile_acl() {
    return [this]() -> const std::string& { return ProfileAcl(); };
  }

  std::string lock_path_;
  std::string profile_path_;
  std::string profile_acl_;
  bool profile_acl_read_ = false;
  file_rights::Ownership ownership_;
  fork_guard::ChildClosedDescriptor lock_file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  struct stat lock_info_ {};  // the lock file's fstat when it was opened or made
  bool unavailable_ = false;
  bool refused_ = false;  // a write the file system's locks cannot make safe (file_system.h)
};

}  // namespace zdrel::profile_lock

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_LOCK_H
