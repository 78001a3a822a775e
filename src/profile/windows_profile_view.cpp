// On Windows the private-profile calls are kernel32's, and the view of one
// exported call is a lock between processes, held for the whole call.
//
// Windows' profile service takes no lock of its own between processes, and
// as Wine runs it a write opens the file, truncates it and writes it again
// section by section in place. Two programs of the group writing at once
// then lose data: the second reads the cut file inside that window and saves
// it, and every product's values are gone. Every program reaches the profile
// through this module, so the module serialises them, and every private-
// profile call of an exported call sees one whole version of the file.
//
// Two locks, taken in this order and let go in reverse:
// - a named mutex in the session's namespace, which every program of the
//   user's session meets, and which also orders the threads of one process.
//   A holder killed mid-call leaves it abandoned; the next waiter takes it
//   over (the file may then hold what the killed write left, which no lock
//   can undo, but nobody waits for a dead process);
// - a byte-range lock on a lock file beside the profile, where the
//   directory lets us make one. Wine carries it to the Unix file as a record
//   lock, which the native library takes too (as an open-file-description
//   lock on the same file), so Windows programs under Wine and native
//   programs on one profile also exclude each other; on Windows it reaches
//   programs of other sessions as well.
//
// A caller waits at most kLockWaitMilliseconds in all, as a native writer
// does, and its call then fails (0, nothing written) rather than hang the
// host on a stuck peer.
#include "profile/private_profile.h"

#include <atomic>
#include <cstring>

#include "profile/registry.h"

namespace zdrel {
namespace {

constexpr DWORD kLockWaitMilliseconds = 5000;
constexpr char kMutexName[] = "Local\\ZDREL32 zandurel.ini";
constexpr char kLockFileSuffix[] = ".lock";
// The byte the lock covers: any range would do, as long as every program
// locks the same one; the native library locks the whole file, which
// overlaps it.
constexpr DWORD kLockedBytes = 1;
// Attempts at the file lock that yield the processor before they sleep: a
// peer under Wine lets the lock go within microseconds of finishing.
constexpr int kYieldingAttempts = 8;

// The mutex, made on first use and kept until the module is unloaded.
std::atomic<HANDLE> g_mutex{nullptr};

HANDLE ProfileMutex() {
  HANDLE mutex = g_mutex.load();
  if (mutex != nullptr) return mutex;
  HANDLE made = ::CreateMutexA(nullptr, FALSE, kMutexName);
  if (made == nullptr) return nullptr;
  if (!g_mutex.compare_exchange_strong(mutex, made)) {
    ::CloseHandle(made);  // another thread made it first; mutex holds its handle
    return mutex;
  }
  return made;
}

// The lock file beside the profile in the Windows directory, where the
// service puts a bare file name; INVALID_HANDLE_VALUE when it cannot be
// opened or made there.
HANDLE OpenLockFile() {
  char path[MAX_PATH + 32];
  const UINT length = ::GetWindowsDirectoryA(path, MAX_PATH);
  const size_t name_length = std::strlen(kProfileFileName) + sizeof kLockFileSuffix;  // NUL included
  if (length == 0 || length >= MAX_PATH || length + 1 + name_length > sizeof path) {
    return INVALID_HANDLE_VALUE;
  }
  path[length] = '\\';
  std::memcpy(path + length + 1, kProfileFileName, std::strlen(kProfileFileName));
  std::memcpy(path + length + 1 + std::strlen(kProfileFileName), kLockFileSuffix, sizeof kLockFileSuffix);
  return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool LockBefore(HANDLE file, ULONGLONG deadline) {
  for (int attempt = 0;; ++attempt) {
    OVERLAPPED range{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0, &range)) {
      return true;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION || ::GetTickCount64() >= deadline) return false;
    ::Sleep(attempt < kYieldingAttempts ? 0 : 1);
  }
}

void Unlock(HANDLE file) {
  OVERLAPPED range{};
  ::UnlockFileEx(file, 0, kLockedBytes, 0, &range);
}

// What this thread holds: a thread's exported call takes the locks once,
// however many views it opens.
struct HeldLocks {
  int depth;
  bool held;
  HANDLE lock_file;
};
thread_local HeldLocks t_held{};

bool Acquire(HeldLocks* locks) {
  const ULONGLONG deadline = ::GetTickCount64() + kLockWaitMilliseconds;
  HANDLE mutex = ProfileMutex();
  if (mutex == nullptr) return false;
  const DWORD waited = ::WaitForSingleObject(mutex, kLockWaitMilliseconds);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  locks->lock_file = OpenLockFile();
  if (locks->lock_file != INVALID_HANDLE_VALUE && !LockBefore(locks->lock_file, deadline)) {
    ::CloseHandle(locks->lock_file);
    ::ReleaseMutex(mutex);
    return false;
  }
  return true;
}

void Release(HeldLocks* locks) {
  if (locks->lock_file != INVALID_HANDLE_VALUE) {
    Unlock(locks->lock_file);
    ::CloseHandle(locks->lock_file);
  }
  ::ReleaseMutex(g_mutex.load());
}

}  // namespace

ProfileViewScope::ProfileViewScope() noexcept {
  HeldLocks& locks = t_held;
  if (locks.depth++ == 0) locks.held = Acquire(&locks);
}

ProfileViewScope::~ProfileViewScope() {
  HeldLocks& locks = t_held;
  if (--locks.depth == 0 && locks.held) {
    Release(&locks);
    locks.held = false;
  }
}

bool ProfileViewScope::held() const noexcept { return t_held.held; }

void CloseProfileLock() noexcept {
  HANDLE mutex = g_mutex.exchange(nullptr);
  if (mutex != nullptr) ::CloseHandle(mutex);
}

}  // namespace zdrel
