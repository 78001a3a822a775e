#include "privateprofile/writer_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "privateprofile/system_calls.h"

namespace zdrel::writer_lock {
namespace {

// A waiter tries again after a pause that starts short and doubles up to a
// cap: a lock is mostly held for a millisecond or two, and a Windows program
// under Wine takes it again within tens of microseconds of letting it go, so
// a long first pause would let one side starve the other.
constexpr int64_t kFirstPauseMicroseconds = 50;
constexpr int64_t kLongestPauseMicroseconds = 2000;

// ---- descriptors a forked child must not keep ----
//
// A flock and an open-file-description lock belong to the open file
// description, which fork shares with the child: a child forked while a
// save holds the lock would hold it for its whole life (O_CLOEXEC only helps
// when the child goes on to exec), and every writer after it would wait and
// fail. So every lock descriptor is noted here, and the child closes them
// all. The mutex keeps a fork from falling between the open of a lock file
// and its note, or between its close and the note's removal; the child takes
// it over unlocked, so it never deadlocks.
constexpr int kMaxNotedLocks = 64;
std::atomic<int> g_lock_fds[kMaxNotedLocks];  // descriptor + 1; 0 marks a free slot
std::mutex g_lock_fds_mutex;
// The other mutexes held across a fork, in the order they are taken.
std::atomic<std::mutex*> g_fork_guarded[kMaxForkGuardedMutexes];

void LockGuardedMutexes() {
  for (std::atomic<std::mutex*>& slot : g_fork_guarded) {
    if (std::mutex* mutex = slot.load()) mutex->lock();
  }
}

void UnlockGuardedMutexes() {
  for (int index = kMaxForkGuardedMutexes - 1; index >= 0; --index) {
    if (std::mutex* mutex = g_fork_guarded[index].load()) mutex->unlock();
  }
}

void BeforeFork() {
  g_lock_fds_mutex.lock();
  LockGuardedMutexes();
}

void AfterForkInParent() {
  UnlockGuardedMutexes();
  g_lock_fds_mutex.unlock();
}

void AfterForkInChild() {
  for (std::atomic<int>& slot : g_lock_fds) {
    const int noted = slot.exchange(0);
    if (noted != 0) ::close(noted - 1);
  }
  UnlockGuardedMutexes();
  g_lock_fds_mutex.unlock();
}

// Installed on first use by a function-local static rather than call_once,
// whose thread-local bookkeeping would cost every call a TLS lookup.
void InstallForkHandlers() {
  static const bool installed = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
}

void NoteLockFd(int fd) {
  for (std::atomic<int>& slot : g_lock_fds) {
    int free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, fd + 1)) return;
  }
}

void ForgetLockFd(int fd) {
  for (std::atomic<int>& slot : g_lock_fds) {
    int noted = fd + 1;
    if (slot.compare_exchange_strong(noted, 0)) return;
  }
}

// Tries try_lock until it succeeds, fails for another reason than a
// conflict, or the deadline passes.
template <typename TryLock>
bool WaitFor(TryLock try_lock, int64_t deadline) {
  int64_t pause = kFirstPauseMicroseconds;
  for (;;) {
    if (try_lock() == 0) return true;
    if ((errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) ||
        system_calls::NowMilliseconds() >= deadline) {
      return false;
    }
    if (system_calls::SleepMicroseconds(pause) != 0) return false;
    pause = std::min(pause * 2, kLongestPauseMicroseconds);
  }
}

// The lock file of a profile at a path whose links are resolved.
std::string LockFilePath(const std::string& profile_path) { return profile_path + ".lock"; }

}  // namespace

// A mutex is handed over while no fork is under way (the lock table's mutex
// keeps one out), so BeforeFork never sees a slot half filled.
void HoldAcrossFork(std::mutex* mutex) {
  InstallForkHandlers();
  const std::lock_guard<std::mutex> no_fork_here(g_lock_fds_mutex);
  for (std::atomic<std::mutex*>& slot : g_fork_guarded) {
    std::mutex* held = slot.load();
    if (held == mutex) return;
    if (held == nullptr) {
      slot.store(mutex);
      return;
    }
  }
}

ProfileLock::ProfileLock(const std::string& profile_path, const file_rights::Ownership& ownership,
                         Mode mode) {
  InstallForkHandlers();
  if (!Open(LockFilePath(profile_path), ownership, mode)) return;
  if (!Wait(mode)) Release();
}

ProfileLock::~ProfileLock() { Release(); }

// Opened without following a link, and for writing where the caller may (on
// NFS a lock becomes a byte-range lock, and an exclusive one needs that); a
// reader that may not write the lock file reads it, which is enough for a
// shared lock.
bool ProfileLock::Open(const std::string& lock_path, const file_rights::Ownership& ownership, Mode mode) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK;
  const mode_t new_mode = ownership.mode & 0666;
  bool created = false;
  {
    const std::lock_guard<std::mutex> no_fork_here(g_lock_fds_mutex);
    fd_ = system_calls::Open(lock_path.c_str(), kFlags | O_RDWR | O_CREAT | O_EXCL, new_mode);
    created = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) fd_ = system_calls::Open(lock_path.c_str(), kFlags | O_RDWR);
    if (fd_ < 0 && errno == EACCES && mode == Mode::kShared) {
      fd_ = system_calls::Open(lock_path.c_str(), kFlags | O_RDONLY);
    }
    if (fd_ >= 0) NoteLockFd(fd_);
  }
  unavailable_ = fd_ < 0;
  if (fd_ < 0) return false;
  struct stat info {};
  bool usable = system_calls::Fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  if (usable && created && ownership.exists) {
    usable = file_rights::GiveOwnership(fd_, ownership) && system_calls::Fchmod(fd_, new_mode) == 0;
  }
  if (!usable) {
    Release();
    unavailable_ = true;
  }
  return usable;
}

bool ProfileLock::Wait(Mode mode) {
  const int64_t deadline = system_calls::NowMilliseconds() + kLockWaitMilliseconds;
  if (mode == Mode::kShared) {
    return WaitFor([this] { return system_calls::LockRange(fd_, F_RDLCK); }, deadline);
  }
  return WaitFor([this] { return system_calls::Flock(fd_, LOCK_EX | LOCK_NB); }, deadline) &&
         WaitFor([this] { return system_calls::LockRange(fd_, F_WRLCK); }, deadline);
}

// The descriptor is forgotten and closed under the mutex too: a fork between
// the two would give the child a descriptor it does not know to close, and
// with it our description and its lock for the child's whole life.
void ProfileLock::Release() {
  if (fd_ < 0) return;
  const std::lock_guard<std::mutex> no_fork_here(g_lock_fds_mutex);
  ForgetLockFd(fd_);
  system_calls::Close(fd_);  // closing our description releases both locks
  fd_ = -1;
}

}  // namespace zdrel::writer_lock
