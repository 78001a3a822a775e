#include "privateprofile/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "privateprofile/access_acl.h"
#include "privateprofile/failure_record.h"
#include "privateprofile/file_system.h"
#include "privateprofile/system_calls.h"
#include "privateprofile/unpredictable_name.h"

namespace zdrel::profile_lock {
namespace {

using file_rights::Ownership;
using fork_guard::ChildClosedDescriptor;

// A waiter tries again after a pause that starts short and doubles up to a
// cap: a lock is mostly held for a millisecond or two, and a Windows program
// under Wine takes it again within tens of microseconds of letting it go, so
// a long first pause would let one side starve the other.
constexpr int64_t kFirstPauseMicroseconds = 50;
constexpr int64_t kLongestPauseMicroseconds = 2000;

// Never through a link, and never blocking: a FIFO planted at the name
// must not hang the host.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK;
// The name a replacement lock file is made under before it is renamed into
// place: the lock file's own name and a random tail.
constexpr const char* kReplacementSuffix = ".new";

bool IsConflict(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EACCES; }

// Tries try_lock until it succeeds, fails for another reason than a
// conflict, or the deadline passes.
template <typename TryLock>
bool WaitFor(TryLock try_lock, int64_t deadline) {
  int64_t pause = kFirstPauseMicroseconds;
  for (;;) {
    if (try_lock() == 0) return true;
    if (!IsConflict(errno) || system_calls::NowMilliseconds() >= deadline) {
      return false;
    }
    if (system_calls::SleepMicroseconds(pause) != 0) return false;
    pause = std::min(pause * 2, kLongestPauseMicroseconds);
  }
}

bool PastDeadline(int64_t deadline) { return system_calls::NowMilliseconds() >= deadline; }

// How long a writer still inside its write on a lock file just replaced is
// waited for: its write takes milliseconds.
constexpr int64_t kFinishingWriterMilliseconds = 1000;

// Whether the lock file's owner is someone who may write the profile: the
// caller, root, the profile's owner, a member of a group the profile lets
// write (a lock file this layer made carries the profile's group), or
// anyone where the profile lets everyone write. A file of anyone else's is
// a stranger's, planted where they could make files, and no lock of ours.
template <typename Acl>
bool OwnedByAWriter(const struct stat& lock_info, const Ownership& profile, Acl acl) {
  if (lock_info.st_uid == 0 || lock_info.st_uid == system_calls::EffectiveUserId()) return true;
  if (!profile.exists) return false;
  if (lock_info.st_uid == profile.owner || (profile.mode & S_IWOTH) != 0) return true;
  if (lock_info.st_gid == profile.group && (profile.mode & S_IWGRP) != 0) return true;
  return access_acl::LetsWrite(acl(), lock_info.st_uid, lock_info.st_gid);
}

// Besides its owner, a lock file's group and others may hold a lock on it
// wherever its mode lets them open it at all: a descriptor open only for
// reading takes a flock or a shared record lock, and either holds off
// every writer.
constexpr mode_t kGroupMayOpen = S_IRGRP | S_IWGRP;
constexpr mode_t kOthersMayOpen = S_IROTH | S_IWOTH;

// Whether the members of group may write the profile: as its group, or as
// everyone.
bool GroupMayWrite(gid_t group, const Ownership& profile) {
  return (profile.mode & S_IWOTH) != 0 || (group == profile.group && (profile.mode & S_IWGRP) != 0);
}

// Whether everyone the lock file lets open it, its owner aside, may write
// the profile now. This is told from the lock file's own mode and group, as
// its fstat has them, against the profile's: who holds a lock cannot be
// seen, only who could. A lock file wider than the profile's writers (made
// so by another program, or by a chmod), or whose group has since lost the
// right to write the profile, lets someone who may not write hold every
// writer off.
bool AdmitsOnlyWriters(const struct stat& lock_info, const Ownership& profile) {
  const mode_t may_open = lock_info.st_mode & (kGroupMayOpen | kOthersMayOpen);
  if ((may_open & ~LockFileMode(profile.mode)) != 0) return false;
  return (may_open & kGroupMayOpen) == 0 || GroupMayWrite(lock_info.st_gid, profile);
}

// A lock file that carries exactly the ACL we give one beside this profile
// (access_acl.h) admits exactly the profile's writers, whatever its mode's
// group bits (the ACL's mask) say.
template <typename Acl>
bool CarriesTheProfilesAcl(int fd, const struct stat& lock_info, const Ownership& profile, Acl acl) {
  if (acl().empty()) return false;
  std::string lock_acl;
  return system_calls::GetAttribute(fd, access_acl::kAttributeName, &lock_acl) &&
         lock_acl == access_acl::ForLockFile(acl(), {profile.owner, profile.group, lock_info.st_uid, lock_info.st_gid});
}

// A lock file a lock of ours may be taken on, and waited for: a regular
// file of a writer's, which only writers may open. fd is open on it.
template <typename Acl>
bool IsWritersLockFile(int fd, const struct stat& lock_info, const Ownership& profile, Acl acl) {
  return S_ISREG(lock_info.st_mode) && OwnedByAWriter(lock_info, profile, acl) &&
         (AdmitsOnlyWriters(lock_info, profile) || CarriesTheProfilesAcl(fd, lock_info, profile, acl));
}

// The mode of a lock file of ours whose group is group: LockFileMode, but
// the group's rights only where that group may write the profile, so that
// a writer who could not give the profile's group (one not in it) makes no
// file the next writer would have to replace.
mode_t LockFileModeFor(gid_t group, const Ownership& profile) {
  const mode_t mode = LockFileMode(profile.mode);
  return GroupMayWrite(group, profile) ? mode : mode & ~kGroupMayOpen;
}

// A lock file we made takes the profile's owner and group where we may
// give them, its mode whatever our umask says, and the profile's ACL cut
// down to the lock file's rule where the profile has one (access_acl.h):
// that last is housekeeping, left undone where the file system keeps none.
template <typename Acl>
bool GiveRights(int fd, const Ownership& profile, Acl acl) {
  if (profile.exists && !file_rights::GiveOwnership(fd, profile)) return false;
  struct stat info {};
  if (system_calls::Fstat(fd, &info) != 0) return false;
  if (system_calls::Fchmod(fd, LockFileModeFor(info.st_gid, profile)) != 0) return false;
  if (!profile.exists || acl().empty()) return true;
  const std::string lock_acl =
      access_acl::ForLockFile(acl(), {profile.owner, profile.group, info.st_uid, info.st_gid});
  if (!lock_acl.empty()) system_calls::SetAttribute(fd, access_acl::kAttributeName, lock_acl);
  return true;
}

// A lock file's content is the rollback journal of a write in place that
// died (common/rollback_journal.h): a replacement carries it, so that the
// next holder of the lock still puts the old bytes back.
constexpr size_t kLargestJournal = (size_t{64} << 20) + 64;
bool CarryJournal(int from_fd, int to_fd) {
  struct stat info {};
  if (system_calls::Fstat(from_fd, &info) != 0) return false;
  if (info.st_size == 0) return true;
  const size_t size = static_cast<size_t>(info.st_size);
  std::string journal;
  return size <= kLargestJournal && system_calls::ReadAll(from_fd, &journal, size, size) &&
         system_calls::WriteAll(to_fd, journal) && system_calls::Fsync(to_fd) == 0;
}

// Where the client turns a flock into a record lock on the server (NFS),
// the writer's flock and its record lock would be one lock asked for twice,
// and the record lock alone holds off every other owner (file_system.h).
bool WaitForLocks(int fd, Mode mode, const file_system::Facts& file_system, int64_t deadline) {
  if (mode == Mode::kShared) {
    return WaitFor([fd] { return system_calls::LockRange(fd, F_RDLCK); }, deadline);
  }
  return (file_system.flock_is_record_lock ||
          WaitFor([fd] { return system_calls::Flock(fd, LOCK_EX | LOCK_NB); }, deadline)) &&
         WaitFor([fd] { return system_calls::LockRange(fd, F_WRLCK); }, deadline);
}

// One try at the locks, holding none of them after a failure (a waiter in
// line may need the flock next); false with the errno of the lock refused.
bool TryLocksOnce(int fd, Mode mode, const file_system::Facts& file_system) {
  if (mode == Mode::kShared) return system_calls::LockRange(fd, F_RDLCK) == 0;
  if (!file_system.flock_is_record_lock && system_calls::Flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  if (system_calls::LockRange(fd, F_WRLCK) == 0) return true;
  const int error = errno;
  if (!file_system.flock_is_record_lock) system_calls::Flock(fd, LOCK_UN);
  errno = error;
  return false;
}

// Takes of the lock by this process, for the look at the turn one time in
// profile_sharing::kTurnLookInterval.
std::atomic<unsigned> g_lock_takes{0};

// Whether another program waits in line, asked with a shared lock, which
// a descriptor open for reading alone may take too. Where the file system
// takes no lock on the turn's byte, nobody can, and nobody waits there.
bool SomeoneHoldsTheTurn(int fd) {
  if (system_calls::LockTurn(fd, F_RDLCK) == 0) {
    system_calls::LockTurn(fd, F_UNLCK);
    return false;
  }
  return IsConflict(errno);
}

// The turn, or none where the file system takes no lock on its byte (the
// wait then goes on as a plain one); false when the deadline passed first.
bool WaitForTurn(int fd, int64_t deadline, bool* out_holds_turn) {
  *out_holds_turn = false;
  return WaitFor(
      [fd, out_holds_turn] {
        if (system_calls::LockTurn(fd, F_WRLCK) == 0) {
          *out_holds_turn = true;
          return 0;
        }
        return IsConflict(errno) ? -1 : 0;
      },
      deadline);
}

// The lock at once where it is free and nobody waits in line for it; else
// in line, behind whoever holds the turn (common/profile_sharing.h).
bool TakeLocks(int fd, Mode mode, const file_system::Facts& file_system, int64_t deadline) {
  const bool look_at_turn = ++g_lock_takes % profile_sharing::kTurnLookInterval == 0;
  if (!look_at_turn || !SomeoneHoldsTheTurn(fd)) {
    if (TryLocksOnce(fd, mode, file_system)) return true;
    if (!IsConflict(errno)) return false;
  }
  bool holds_turn = false;
  if (!WaitForTurn(fd, deadline, &holds_turn)) return false;
  const bool taken = WaitForLocks(fd, mode, file_system, deadline);
  if (holds_turn) {
    const int error = errno;
    system_calls::LockTurn(fd, F_UNLCK);
    errno = error;
  }
  return taken;
}

// Waits for a writer of ours that holds the lock file fd is open on, read
// only: a flock may be taken through such a descriptor, but where a flock
// is a record lock, an exclusive one needs a descriptor open for writing,
// and a shared record lock is what waits for a writer there.
bool WaitForItsWriter(int fd, const file_system::Facts& file_system, int64_t deadline) {
  if (file_system.flock_is_record_lock) {
    return WaitFor([fd] { return system_calls::LockRange(fd, F_RDLCK); }, deadline);
  }
  return WaitFor([fd] { return system_calls::Flock(fd, LOCK_EX | LOCK_NB); }, deadline);
}

}  // namespace

std::string LockFilePath(const std::string& profile_path) {
  return profile_path + profile_sharing::kLockFileSuffix;
}

mode_t LockFileMode(mode_t profile_mode) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if ((profile_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((profile_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Read at most once a lock, and only where a lock file's owner or a new lock
// file's rights need it: most profiles have no ACL.
const std::string& ProfileLock::ProfileAcl() {
  if (profile_acl_read_) return profile_acl_;
  profile_acl_read_ = true;
  const int fd = system_calls::Open(profile_path_.c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return profile_acl_;
  if (!system_calls::GetAttribute(fd, access_acl::kAttributeName, &profile_acl_)) profile_acl_.clear();
  system_calls::Close(fd);
  return profile_acl_;
}

ProfileLock::ProfileLock(const std::string& profile_path, const Ownership& ownership, Mode mode)
    : lock_path_(LockFilePath(profile_path)), profile_path_(profile_path), ownership_(ownership) {
  const int64_t deadline = system_calls::NowMilliseconds() + kLockWaitMilliseconds;
  const bool taken = mode == Mode::kShared ? TakeShared(deadline) : TakeExclusive(deadline);
  if (!taken && !unavailable_ && !refused_) NoteFailure(deadline);
  if (!taken) lock_file_.Close();
}

bool ProfileLock::StillAtName() const {
  struct stat at_name {};
  if (system_calls::Lstat(lock_path_.c_str(), &at_name) != 0) return false;
  if (at_name.st_dev == device_ && at_name.st_ino == inode_) return true;
  errno = ESTALE;
  return false;
}

// A wait that ran out while the lock was refused for a conflict says that
// another holds it; any other refusal is the system's.
void ProfileLock::NoteFailure(int64_t deadline) const {
  const int error = errno;
  const bool conflict = error == EWOULDBLOCK || error == EAGAIN || (error == EACCES && held());
  if (conflict && PastDeadline(deadline)) {
    failure_record::Note(failure_record::Kind::kLockBusy, failure_record::Step::kTakeLock, lock_path_);
  } else {
    failure_record::NoteSystemError(failure_record::Step::kTakeLock, lock_path_);
  }
}

void ProfileLock::NoteIdentity(const struct stat& info) {
  device_ = info.st_dev;
  inode_ = info.st_ino;
  lock_info_ = info;
}

// The identity of a lock file we made ourselves.
void ProfileLock::NoteIdentityOfOpenFile() {
  struct stat info {};
  if (system_calls::Fstat(lock_file_.fd(), &info) == 0) NoteIdentity(info);
}

// A reader opens what is there and makes nothing: where it finds no lock
// file, or none it may open, or a stranger's, or one that admits someone
// who may not write (which only a writer may replace), it reads without
// one, and waits for nobody who could be holding it.
bool ProfileLock::TakeShared(int64_t deadline) {
  for (;;) {
    const bool opened = lock_file_.Open(lock_path_.c_str(), O_RDWR | kOpenFlags) ||
                        (errno == EACCES && lock_file_.Open(lock_path_.c_str(), O_RDONLY | kOpenFlags));
    struct stat info {};
    if (!opened || system_calls::Fstat(lock_file_.fd(), &info) != 0 || !IsWritersLockFile(lock_file_.fd(), info, ownership_, profile_acl())) {
      unavailable_ = true;
      return false;
    }
    NoteIdentity(info);
    if (!TakeLocks(lock_file_.fd(), Mode::kShared, {}, deadline)) return false;
    if (StillAtName()) return true;
    // Deleted or replaced while we waited: the lock that counts is the one
    // on the file at the name now.
    lock_file_.Close();
    if (PastDeadline(deadline)) return false;
  }
}

// A writer whose lock would hold off only its own machine's writers, where
// others may write the same profile, writes nothing (file_system.h).
bool ProfileLock::TakeExclusive(int64_t deadline) {
  for (;;) {
    if (!OpenForWriting(deadline)) return false;
    const file_system::Facts file_system = file_system::Of(lock_file_.fd(), device_);
    if (file_system.locks_stay_local) {
      refused_ = true;
      failure_record::Note(failure_record::Kind::kLocksStayLocal, failure_record::Step::kTakeLock, lock_path_);
      return false;
    }
    if (!TakeLocks(lock_file_.fd(), Mode::kExclusive, file_system, deadline)) return false;
    if (StillAtName()) {
      BringRightsInLine();
      return true;
    }
    lock_file_.Close();
    if (PastDeadline(deadline)) return false;
  }
}

// The lock file at the name, made when missing, replaced when it is of no
// use to a writer. The one already there is tried first: it is there at
// every save but the first.
bool ProfileLock::OpenForWriting(int64_t deadline) {
  for (;;) {
    if (lock_file_.Open(lock_path_.c_str(), O_RDWR | kOpenFlags)) {
      struct stat info {};
      if (system_calls::Fstat(lock_file_.fd(), &info) != 0) return false;
      if (IsWritersLockFile(lock_file_.fd(), info, ownership_, profile_acl())) {
        NoteIdentity(info);
        return true;
      }
      lock_file_.Close();
      return ReplaceLockFile(deadline);
    }
    if (errno == EACCES || errno == ELOOP || errno == ENXIO) return ReplaceLockFile(deadline);
    if (errno != ENOENT) return false;
    if (CreateAtName()) return true;
    if (errno != EEXIST) return false;  // made by another between the two opens: open it
  }
}

// A new lock file, made under a name nobody else uses and renamed over the
// one at the name. Where the old one is a lock file a writer of ours may
// hold (one we may not open for writing), its flock (which a descriptor
// open only for reading may take) is had first, so that such a writer
// finishes before its lock file goes. A stranger's is not waited for, nor
// one that admits someone who may not write: its holder may be exactly
// that someone, and whoever held it finds it gone at the name.
bool ProfileLock::ReplaceLockFile(int64_t deadline) {
  ChildClosedDescriptor old_lock_file;
  struct stat old_info {};
  const bool old_opened = old_lock_file.Open(lock_path_.c_str(), O_RDONLY | kOpenFlags) &&
                          system_calls::Fstat(old_lock_file.fd(), &old_info) == 0;
  const bool writers = old_opened && IsWritersLockFile(old_lock_file.fd(), old_info, ownership_, profile_acl());
  if (writers && !WaitForItsWriter(old_lock_file.fd(), file_system::Of(old_lock_file.fd(), old_info.st_dev), deadline)) {
    return false;
  }
  std::string new_path;
  if (!CreateReplacement(&new_path)) return false;
  const bool made = GiveRights(lock_file_.fd(), ownership_, profile_acl()) &&
                    (old_lock_file.fd() < 0 || CarryJournal(old_lock_file.fd(), lock_file_.fd())) &&
                    system_calls::Rename(new_path.c_str(), lock_path_.c_str()) == 0;
  if (!made) {
    lock_file_.Close();
    system_calls::Unlink(new_path.c_str());
    return false;
  }
  NoteIdentityOfOpenFile();
  // One that admitted someone who may not write went without a wait, but a
  // writer of ours may still be inside its write on it, past its last look
  // at the name (a Windows program's lock under Wine is on such a file
  // whenever its lock file was made wider). It is given a moment to finish,
  // so that this save reads what that write made: a shared record lock is
  // delayed only by a holder of the exclusive one, which only those who
  // could open the old file for writing can take.
  if (old_opened && !writers && S_ISREG(old_info.st_mode) && OwnedByAWriter(old_info, ownership_, profile_acl())) {
    const int64_t finished = std::min(deadline, system_calls::NowMilliseconds() + kFinishingWriterMilliseconds);
    WaitFor([&] { return system_calls::LockRange(old_lock_file.fd(), F_RDLCK); }, finished);
  }
  return true;
}

// A missing lock file is made under a name of its own, given its rights and
// only then linked to the lock file's name, so that a lock file at the name
// has its rights from its first moment. Made at the name, it would for an
// instant be its maker's alone: another writer that opened it then would
// take it for one of no use to it and replace it while its maker was taking
// its lock, and both would hold a lock at once, each on a file of its own.
// Where the file system makes no links (FAT, some network and user-space
// ones), it is made at the name as before. False with errno EEXIST where
// another made one first.
bool ProfileLock::CreateAtName() {
  std::string new_path;
  if (!CreateReplacement(&new_path)) return false;
  if (!GiveRights(lock_file_.fd(), ownership_, profile_acl())) {
    lock_file_.Close();
    system_calls::Unlink(new_path.c_str());
    return false;
  }
  const bool linked = system_calls::Link(new_path.c_str(), lock_path_.c_str()) == 0;
  const int link_error = errno;
  system_calls::Unlink(new_path.c_str());
  if (linked) {
    NoteIdentityOfOpenFile();
    return true;
  }
  lock_file_.Close();
  errno = link_error;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != EMLINK) return false;
  if (!lock_file_.Open(lock_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, LockFileMode(ownership_.mode))) {
    return false;
  }
  if (!GiveRights(lock_file_.fd(), ownership_, profile_acl())) return false;
  NoteIdentityOfOpenFile();
  return true;
}

// Made exclusively under a name nobody can predict, so that no name another
// user made beforehand is written through.
bool ProfileLock::CreateReplacement(std::string* out_path) {
  for (int attempt = 0; attempt < unpredictable_name::kAttempts; ++attempt) {
    *out_path = lock_path_ + ".";
    if (!unpredictable_name::Append(out_path)) return false;
    *out_path += kReplacementSuffix;
    if (lock_file_.Open(out_path->c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags,
                        LockFileMode(ownership_.mode))) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The lock file's mode and group follow the profile's. One that admits
// someone who may no longer write was replaced before any wait; what is
// left to mend here is a lock file narrower than the profile asks (the
// group's rights kept from a profile the group may now write), or of
// another group that it gives no rights.
//
// The lock file's fstat from its opening is what is compared: another
// writer that changed them since brought them to what the profile asks,
// and a change by hand is set right at the next save.
void ProfileLock::BringRightsInLine() {
  if (!ownership_.exists) return;
  struct stat info = lock_info_;
  const bool group_right = info.st_gid == ownership_.group;
  if (group_right && (info.st_mode & 07777) == LockFileModeFor(info.st_gid, ownership_)) return;
  const uid_t caller = system_calls::EffectiveUserId();
  if (info.st_uid != caller && caller != 0) return;
  // Where the profile has an ACL, the lock file's group bits are its ACL's
  // mask, which a chmod would change: the lock file was made whole, or it
  // was not taken as a writer's.
  if (!profile_acl()().empty()) return;
  if (!group_right &&
      (!file_rights::GiveOwnership(lock_file_.fd(), ownership_) || system_calls::Fstat(lock_file_.fd(), &info) != 0)) {
    return;
  }
  const mode_t wanted = LockFileModeFor(info.st_gid, ownership_);
  if ((info.st_mode & 07777) != wanted) system_calls::Fchmod(lock_file_.fd(), wanted);
}

}  // namespace zdrel::profile_lock
