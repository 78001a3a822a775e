#include "privateprofile/profile_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/profile_limits.h"
#include "privateprofile/failure_record.h"
#include "privateprofile/file_rights.h"
#include "privateprofile/file_stamp.h"
#include "privateprofile/file_system.h"
#include "privateprofile/open_profile.h"
#include "privateprofile/profile_journal.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/profile_lock.h"
#include "privateprofile/profile_temporaries.h"
#include "privateprofile/system_calls.h"

namespace zdrel::profile_file {
namespace {

using file_rights::GiveRights;
using file_rights::kNewProfileMode;
using file_rights::Ownership;
using file_rights::OwnershipOf;
using profile_location::BaseNameOf;
using profile_location::DirectoryOf;
using profile_location::FollowLinks;
using profile_lock::ProfileLock;
using failure_record::Kind;
using failure_record::NoteSystemError;
using failure_record::Step;

constexpr mode_t kNewDirectoryMode = 0700;

bool DirectoryExists(const std::string& directory) {
  struct stat info {};
  if (system_calls::Lstat((directory + "/.").c_str(), &info) == 0) return true;
  errno = ENOENT;
  return false;
}

// Without a flush of the directory the new entry "might not exist after a
// reboot", and the profile would go back to its old content or vanish. Some
// file systems refuse fsync on a directory; the rename has happened by then,
// so that refusal does not make the save a failure.
void SyncDirectory(const std::string& directory) {
  const int fd = system_calls::Open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  system_calls::Fsync(fd);
  system_calls::Close(fd);
}


// A directory we make is flushed into its parent, or a power cut could take
// the first profile saved in it away with the directory itself.
bool EnsureDirectory(const std::string& directory) {
  if (system_calls::Mkdir(directory.c_str(), kNewDirectoryMode) != 0) {
    if (errno == EEXIST) return true;
    NoteSystemError(Step::kMakeDirectory, directory);
    return false;
  }
  SyncDirectory(DirectoryOf(directory));
  return true;
}


// Errors that mean the caller may not copy an attribute (or the file system
// keeps none), which leaves it behind rather than failing the save.
bool MayNotCopyAttribute(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == ENODATA;
}

// Extended attributes, POSIX ACLs among them (system.posix_acl_access), go
// with the content to the new file where the caller may copy them.
bool CopyAttributes(int from_fd, int to_fd) {
  std::vector<std::string> names;
  if (!system_calls::ListAttributes(from_fd, &names)) return MayNotCopyAttribute(errno);
  for (const std::string& name : names) {
    std::string value;
    if (!system_calls::GetAttribute(from_fd, name, &value)) {
      if (MayNotCopyAttribute(errno)) continue;
      return false;
    }
    if (system_calls::SetAttribute(to_fd, name, value) != 0 && !MayNotCopyAttribute(errno)) return false;
  }
  return true;
}

// Owner, group, mode and attributes first, then the content, flushed: the
// file is complete in every respect before the rename makes it the profile.
// new_file is the new file's fstat, made when the old profile exists.
//
// The new file's modification time is set strictly past the old one's, so
// that a reader's stamp check sees the change even when the new file reuses
// the old inode number and size within one tick of the clock.
bool FillTemporary(int fd, const struct stat& new_file, const OpenProfile& old_profile, std::string_view content) {
  if (old_profile.exists()) {
    const Ownership ownership = old_profile.ownership();
    if (!GiveRights(fd, new_file, ownership, ownership.mode)) return false;
    if (!CopyAttributes(old_profile.fd(), fd)) return false;
  }
  if (!system_calls::WriteAll(fd, content)) return false;
  if (old_profile.exists()) {
    const int64_t modified_ns = std::max(system_calls::WallClockNanoseconds(), old_profile.modified_ns() + 1);
    const timespec times[2] = {{0, UTIME_OMIT}, {modified_ns / 1000000000, modified_ns % 1000000000}};
    if (system_calls::Futimens(fd, times) != 0) return false;
  }
  return system_calls::Fsync(fd) == 0;
}

// As with Windows' service, a profile its owner made read-only (or that
// this caller may not write for any reason) is not rewritten: the rename
// would pass over the file's own permission, which only the directory's
// is checked against.
//
// The new file was made with the ids this caller's files are made and
// checked with, so when it has the profile's owner, the owner's write bit
// is the whole answer (an ACL's entry for the owner is that bit); anyone
// else, and a save that makes no new file (new_file null), is answered by
// the system. A refusal is noted.
bool MayRewrite(const std::string& path, const Ownership& profile, const struct stat* new_file) {
  if (new_file != nullptr && new_file->st_uid == profile.owner && (profile.mode & S_IWUSR) != 0) return true;
  if (system_calls::AccessForWriting(path.c_str()) == 0) return true;
  NoteSystemError(Step::kWrite, path);
  return false;
}

// The new file until the rename makes it the profile: on every other way
// out, an exception from a refused allocation among them, its descriptor is
// closed and the file removed, so that the host loses no descriptor and the
// directory keeps no copy of the profile.
class Temporary {
 public:
  explicit Temporary(const std::string& profile_path) : fd_(profile_temporaries::Create(profile_path, &path_)) {}
  ~Temporary() {
    if (fd_ >= 0) system_calls::Close(fd_);
    if (made_ && !renamed_) system_calls::Unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  int fd() const { return fd_; }
  bool made() const { return made_; }
  bool Close() {
    const int result = system_calls::Close(fd_);
    fd_ = -1;
    return result == 0;
  }
  bool RenameOver(const std::string& profile_path) {
    renamed_ = system_calls::Rename(path_.c_str(), profile_path.c_str()) == 0;
    return renamed_;
  }

 private:
  std::string path_;
  int fd_;
  bool made_ = fd_ >= 0;
  bool renamed_ = false;
};

// How a save under one lock ended. kLockLost: the lock file was deleted or
// replaced under us, or another writer that took the new one removed our
// temporary; nothing was written, and the save starts again. kStale: the
// profile's name led to a file another machine had replaced (ESTALE), which
// a network file system's client learns at the next lookup; the save starts
// again too.
enum class SaveResult { kSaved, kFailed, kLockLost, kStale };

// The errors that say the lock was lost: the lock file gone or replaced, or
// our temporary gone at the rename.
SaveResult LockLostOr(SaveResult otherwise) {
  return errno == ENOENT || errno == ESTALE ? SaveResult::kLockLost : otherwise;
}

// Checked just before a commit: a lock lost is the caller's to take again,
// and a look at the lock file's name that failed for another reason fails
// the save, noted, so that the tool can say why.
SaveResult LockNotAtName(const std::string& path) {
  const SaveResult result = LockLostOr(SaveResult::kFailed);
  if (result == SaveResult::kFailed) NoteSystemError(Step::kTakeLock, profile_lock::LockFilePath(path));
  return result;
}

// The profile's descriptor for a write in place, closed on every way out.
class ProfileForWriting {
 public:
  explicit ProfileForWriting(const std::string& path)
      : fd_(system_calls::Open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK)) {}
  ~ProfileForWriting() {
    if (fd_ >= 0) system_calls::Close(fd_);
  }
  ProfileForWriting(const ProfileForWriting&) = delete;
  ProfileForWriting& operator=(const ProfileForWriting&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Where no new file can take the profile's place (its directory refuses new
// files) or the one we could make would change who owns the profile (a
// writer the profile's ACL or group lets in is not its owner, and a new
// file would be that writer's, locking the owner out), the profile is
// written in place under the rollback journal (common/rollback_journal.h).
// The profile's own open for writing is the permission check, as exact as
// the system's; the file keeps its owner, group, mode and ACL untouched.
//
// A write that fails after the journal is flushed puts the old content back
// at once; where even that fails, the journal stays hot and the next holder
// of the lock puts it back.
SaveResult WriteUnderJournal(const std::string& path, const OpenProfile& old_profile, std::string_view content,
                             const ProfileLock& lock) {
  const ProfileForWriting profile(path);
  struct stat info {};
  if (profile.fd() < 0 || system_calls::Fstat(profile.fd(), &info) != 0) {
    NoteSystemError(Step::kWrite, path);
    return SaveResult::kFailed;
  }
  if (!old_profile.IsFileOf(info)) {
    // Replaced by a program that takes no lock since we read it.
    errno = ESTALE;
    NoteSystemError(Step::kWrite, path);
    return SaveResult::kFailed;
  }
  if (!lock.StillAtName()) return LockNotAtName(path);
  if (!profile_journal::Begin(lock.fd(), old_profile.content())) {
    NoteSystemError(Step::kJournal, profile_lock::LockFilePath(path));
    profile_journal::Clear(lock.fd());
    return SaveResult::kFailed;
  }
  const int64_t modified_ns = std::max(system_calls::WallClockNanoseconds(), old_profile.modified_ns() + 1);
  if (profile_journal::WriteInPlace(profile.fd(), content, modified_ns) && profile_journal::Clear(lock.fd())) {
    return SaveResult::kSaved;
  }
  const int error = errno;
  if (profile_journal::WriteInPlace(profile.fd(), old_profile.content(), modified_ns + 1)) {
    profile_journal::Clear(lock.fd());
  }
  errno = error;
  NoteSystemError(Step::kJournal, path);
  return SaveResult::kFailed;
}

// Whether a new file we made may be given the profile's owner: where it
// already has it, or we may give it (root may); else it would take the
// profile from its owner.
bool MayGiveOwner(int fd, const struct stat& new_file, const Ownership& profile) {
  return new_file.st_uid == profile.owner ||
         system_calls::Fchown(fd, profile.owner, static_cast<gid_t>(-1)) == 0;
}

// A directory that refuses the new file may still let the profile be
// written.
bool DirectoryRefusesNewFiles(int error) { return error == EACCES || error == EPERM; }

// The new content goes to a new file in the same directory, flushed to disk
// and renamed over the profile: readers see the old file or the new one and
// never a torn one, and a crash at any point leaves one of the two whole.
//
// Whatever the save allocates, it allocates before the rename: once the new
// file is in place, nothing may fail and report the save as not made.
SaveResult ReplaceFile(const std::string& path, OpenProfile& old_profile, std::string_view content,
                       const ProfileLock& lock, const OpenDirectory& directory) {
  Temporary temporary(path);
  if (!temporary.made()) {
    if (old_profile.exists() && DirectoryRefusesNewFiles(errno)) {
      return WriteUnderJournal(path, old_profile, content, lock);
    }
    NoteSystemError(Step::kCreateFile, DirectoryOf(path));
    return SaveResult::kFailed;
  }
  struct stat new_file {};
  if (old_profile.exists()) {
    if (system_calls::Fstat(temporary.fd(), &new_file) != 0) {
      NoteSystemError(Step::kWriteNewCopy, DirectoryOf(path));
      return SaveResult::kFailed;
    }
    if (!MayRewrite(path, old_profile.ownership(), &new_file)) return SaveResult::kFailed;
    if (!MayGiveOwner(temporary.fd(), new_file, old_profile.ownership())) {
      return WriteUnderJournal(path, old_profile, content, lock);
    }
  }
  bool written = FillTemporary(temporary.fd(), new_file, old_profile, content);
  written = temporary.Close() && written;
  if (!written) {
    NoteSystemError(Step::kWriteNewCopy, DirectoryOf(path));
    return SaveResult::kFailed;
  }
  if (!lock.StillAtName()) return LockNotAtName(path);
  old_profile.CloseFile();
  if (!temporary.RenameOver(path)) {
    const SaveResult result = LockLostOr(SaveResult::kFailed);
    if (result == SaveResult::kFailed) NoteSystemError(Step::kRename, path);
    return result;
  }
  directory.Sync();
  return SaveResult::kSaved;
}

// A save that changes nothing still flushes the file and its directory: a
// writer killed between its rename and its directory flush may have left
// this very content unflushed, and a success said now promises it is on
// disk. Both flushes of clean data cost tens of microseconds.
bool FlushUnchanged(const OpenProfile& profile, const OpenDirectory& directory) {
  if (system_calls::Fsync(profile.fd()) != 0) return false;
  directory.Sync();
  return true;
}

// One save under one lock. The sweep comes before the read: a writer whose
// lock file was taken from under it after its last check then finds its
// temporary gone, and cannot rename content we did not read.
//
// The old profile and the new content are declared before the lock, so
// that they go after it: at the size limit, closing the replaced file (the
// kernel drops its pages) and freeing two copies of 64 MiB take tens of
// milliseconds that no other writer need wait for.
// An entry's key, value, section header and line ends, with room to spare.
constexpr size_t kEditRoom = 4 * kTextArea;

SaveResult SaveUnderLock(const std::string& path, const Ownership& ownership, const Edit& edit) {
  OpenProfile old_profile;
  std::string new_content;
  const ProfileLock lock(path, ownership, profile_lock::Mode::kExclusive);
  if (!lock.held()) return SaveResult::kFailed;
  // A writer that died in the middle of a write in place is undone first.
  if (!profile_journal::RollBack(lock.fd(), path)) return SaveResult::kFailed;
  const OpenDirectory directory(DirectoryOf(path));
  profile_temporaries::RemoveStale(path, directory.fd());

  // The sweep's listing has made a network file system's client look the
  // directory's names up afresh, so the name leads to the profile another
  // machine saved last.
  if (!old_profile.Read(path)) return errno == ESTALE ? SaveResult::kStale : SaveResult::kFailed;

  // Room for an edit that adds an entry, made before the edit writes into
  // it, so that a large profile's new content comes in huge pages.
  system_calls::ReserveText(&new_content, old_profile.content().size() + kEditRoom);
  if (!edit(old_profile.content(), &new_content)) return SaveResult::kFailed;
  // The limit every reader keeps: a save past it would leave a profile that
  // no process could read or write again.
  if (new_content.size() > kMaxProfileSize) {
    errno = EFBIG;
    NoteSystemError(Step::kWrite, path);
    return SaveResult::kFailed;
  }
  if (old_profile.exists() && new_content == old_profile.content()) {
    if (!MayRewrite(path, old_profile.ownership(), nullptr)) return SaveResult::kFailed;
    return FlushUnchanged(old_profile, directory) ? SaveResult::kSaved : SaveResult::kFailed;
  }
  return ReplaceFile(path, old_profile, new_content, lock, directory);
}

}  // namespace

// A set-user-ID or set-group-ID program reaches its profile, which lies in
// the home of whoever ran it, with that user's rights alone: the user owns
// every name on the way and may have linked the profile to a file only the
// program's owner may write. A file this process makes there is then the
// user's too.

bool UpdateProfile(const std::string& profile_path, const Edit& edit, WhenMissing when_missing) {
  const system_calls::RealUserFileRights rights(profile_location::InSecureExecution());
  std::string path = profile_path;
  struct stat info {};
  bool exists = false;
  if (!FollowLinks(&path, &info, &exists)) return false;
  // What is no regular file is refused before anything is made beside it
  // (the read below would refuse it too, after the lock file).
  if (exists && !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    NoteSystemError(Step::kWrite, path);
    return false;
  }
  if (!exists && when_missing == WhenMissing::kRefuse) return false;
  // The profile's own directory is made when missing ($HOME/.config on a new
  // account); the directory a dangling link points into is not ours to make.
  if (!exists && path != profile_path && !DirectoryExists(DirectoryOf(path))) {
    NoteSystemError(Step::kFindDirectory, DirectoryOf(path));
    return false;
  }
  // A profile that exists has its directory.
  if (!exists && !EnsureDirectory(DirectoryOf(path))) return false;
  const Ownership ownership = exists ? OwnershipOf(info) : Ownership();
  const int64_t deadline = system_calls::NowMilliseconds() + profile_lock::kLockWaitMilliseconds;
  for (;;) {
    const SaveResult result = SaveUnderLock(path, ownership, edit);
    if (result != SaveResult::kLockLost && result != SaveResult::kStale) return result == SaveResult::kSaved;
    if (system_calls::NowMilliseconds() >= deadline) {
      // The lock file went from under every try: others keep taking it.
      failure_record::Note(Kind::kLockBusy, Step::kTakeLock, profile_lock::LockFilePath(path));
      return false;
    }
  }
}

}  // namespace zdrel::profile_file
