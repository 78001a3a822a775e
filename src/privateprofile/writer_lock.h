// The lock that keeps the processes sharing one profile out of each other's
// way: writers hold it exclusively for a whole save, and a reader that must
// read the file afresh holds it shared for the read.
//
// It lies on a lock file beside the profile, never on the profile itself:
// our saves replace the profile by a rename, so a lock on it would be a lock
// on a file about to vanish. The lock file stays in place: deleting it would
// let a late writer lock a file nobody else can see.
//
// Two kinds of lock are taken on it. An open-file-description lock
// (F_OFD_SETLK) over the whole file is the one that counts: it conflicts with
// the classic record locks other programs take, and Wine carries a Windows
// program's byte-range lock (LockFileEx) to the Unix file as exactly such a
// record lock, so our Windows module and this layer exclude each other on a
// profile they share. That matters, since Windows' profile service as Wine
// runs it rewrites the profile in place, truncating it first: a reader that
// read in that moment would see a cut file, and a writer would save it. Like
// a flock, and unlike a classic record lock, the lock belongs to our own open
// file description, so it holds between the threads of one process and no
// close of another descriptor of the file (the host's, say) can drop it.
// Writers also take a flock, which is what earlier versions of this layer
// took, so that a process still running one of them is excluded too.
//
// A new lock file gets the profile's mode, owner and group: then exactly
// those who may reach the profile may take the lock.
#ifndef ZDREL_PRIVATEPROFILE_WRITER_LOCK_H
#define ZDREL_PRIVATEPROFILE_WRITER_LOCK_H

#include <mutex>
#include <string>

#include "privateprofile/file_rights.h"

namespace zdrel::writer_lock {

// How long a caller waits for another's lock before it gives up: a save
// takes milliseconds, so seconds of waiting mean a stuck peer, and the host
// application must not hang on us.
inline constexpr int kLockWaitMilliseconds = 5000;

enum class Mode {
  kShared,     // a read: waits only for writers
  kExclusive,  // a save: waits for everyone
};

class ProfileLock {
 public:
  // Waits for the lock of the profile at profile_path (links resolved). A
  // missing lock file is created with ownership's rights.
  ProfileLock(const std::string& profile_path, const file_rights::Ownership& ownership, Mode mode);
  ~ProfileLock();
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // The lock file could be neither opened nor made (a directory the caller
  // may only read, say). A save cannot go on then; a read can, since every
  // writer that could write there could also have made the lock file.
  bool unavailable() const { return unavailable_; }

 private:
  bool Open(const std::string& lock_path, const file_rights::Ownership& ownership, Mode mode);
  bool Wait(Mode mode);
  void Release();

  int fd_ = -1;
  bool unavailable_ = false;
};

// The layer's fork handlers, installed here and nowhere else. A fork copies
// only the thread that calls it, so a mutex another thread held at that
// moment would stay locked in the child for good: each mutex of the layer
// that guards process-wide state is handed here once, and is then held
// across every fork and let go on both sides. At most kMaxForkGuardedMutexes.
inline constexpr int kMaxForkGuardedMutexes = 4;
void HoldAcrossFork(std::mutex* mutex);

}  // namespace zdrel::writer_lock

#endif  // ZDREL_PRIVATEPROFILE_WRITER_LOCK_H
