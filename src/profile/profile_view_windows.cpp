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
// The lock between processes is a byte-range lock on a lock file beside the
// profile. Wine carries it to the Unix file as a record lock, which the
// native library takes too (an open-file-description lock on the same
// file), so Windows programs under Wine and native programs on one profile
// exclude each other as well; on Windows it reaches every session, and the
// system lets it go when its holder dies. Where the lock file can be neither
// opened nor made (a directory the caller may only read), a named mutex in
// the session's namespace stands in for it; a holder killed mid-call leaves
// that abandoned, and the next waiter takes it over. Only one of the two is
// taken a call: each costs a round trip to Wine's server or the kernel that
// is a tenth of a read's whole time, and the file lock alone already
// excludes everyone the mutex would.
//
// The threads of one process take a slim lock first, so that one of them at
// a time uses the process's lock-file handle. A caller waits at most
// kLockWaitMilliseconds in all, as a native writer does, and its call then
// fails (0, nothing written) rather than hang the host on a stuck peer.
#include "profile/private_profile.h"

#include <cstring>

#include "profile/registry.h"

namespace zdrel {
namespace {

constexpr ULONGLONG kLockWaitMilliseconds = 5000;
constexpr char kMutexName[] = "Local\\ZDREL32 zandurel.ini";
constexpr char kLockFileSuffix[] = ".lock";
// The byte the lock covers: any range would do, as long as every program
// locks the same one; the native library locks the whole file, which
// overlaps it.
constexpr DWORD kLockedBytes = 1;
// Attempts that yield the processor before they sleep: a peer under Wine
// lets the lock go within microseconds of finishing.
constexpr int kYieldingAttempts = 8;
// The lock file's handle is kept between calls, since opening it costs half
// again what locking it does; it is opened afresh once a second, so that a
// lock file someone deleted and another program made again is followed
// within that second.
constexpr ULONGLONG kLockFileReopenMilliseconds = 1000;

// What the process keeps between calls. The handles are used only by the
// thread that holds `threads`.
struct ProcessLocks {
  SRWLOCK threads = SRWLOCK_INIT;
  HANDLE lock_file = INVALID_HANDLE_VALUE;
  ULONGLONG lock_file_opened = 0;
  bool lock_file_tried = false;
  HANDLE mutex = nullptr;
};
ProcessLocks g_locks;

// What this thread holds: a thread's exported call takes the locks once,
// however many views it opens.
struct HeldLocks {
  int depth;
  bool held;
  bool by_file;  // else by the mutex
};
thread_local HeldLocks t_held{};

// Waits until attempt succeeds, or gives up when the deadline passes.
template <typename Attempt>
bool Retry(Attempt attempt, ULONGLONG deadline) {
  for (int count = 0;; ++count) {
    if (attempt()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(count < kYieldingAttempts ? 0 : 1);
  }
}

// The lock file beside the profile in the Windows directory, where the
// service puts a bare file name; INVALID_HANDLE_VALUE when it cannot be
// opened or made there.
HANDLE OpenLockFile() {
  char path[MAX_PATH + 32];
  const UINT length = ::GetWindowsDirectoryA(path, MAX_PATH);
  const size_t name_length = std::strlen(kProfileFileName);
  if (length == 0 || length >= MAX_PATH || length + 1 + name_length + sizeof kLockFileSuffix > sizeof path) {
    return INVALID_HANDLE_VALUE;
  }
  path[length] = '\\';
  std::memcpy(path + length + 1, kProfileFileName, name_length);
  std::memcpy(path + length + 1 + name_length, kLockFileSuffix, sizeof kLockFileSuffix);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return file;
  // A lock file another user made may be ours to read only, which is enough
  // to lock it: then we meet that user's programs on it rather than on a
  // mutex they do not take.
  return ::CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseLockFile() {
  if (g_locks.lock_file != INVALID_HANDLE_VALUE) ::CloseHandle(g_locks.lock_file);
  g_locks.lock_file = INVALID_HANDLE_VALUE;
}

// The lock file's handle, opened again when it is a second old (or the last
// attempt, which failed, is).
HANDLE CurrentLockFile() {
  const ULONGLONG now = ::GetTickCount64();
  if (!g_locks.lock_file_tried || now - g_locks.lock_file_opened >= kLockFileReopenMilliseconds) {
    CloseLockFile();
    g_locks.lock_file = OpenLockFile();
    g_locks.lock_file_opened = now;
    g_locks.lock_file_tried = true;
  }
  return g_locks.lock_file;
}

bool LockFileBefore(HANDLE file, ULONGLONG deadline) {
  return Retry(
      [file] {
        OVERLAPPED range{};
        return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0,
                            &range) != 0;
      },
      deadline);
}

bool TakeMutexBefore(ULONGLONG deadline) {
  if (g_locks.mutex == nullptr) g_locks.mutex = ::CreateMutexA(nullptr, FALSE, kMutexName);
  if (g_locks.mutex == nullptr) return false;
  const ULONGLONG now = ::GetTickCount64();
  const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  const DWORD waited = ::WaitForSingleObject(g_locks.mutex, wait);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

bool Acquire(HeldLocks* locks) {
  const ULONGLONG deadline = ::GetTickCount64() + kLockWaitMilliseconds;
  if (!Retry([] { return ::TryAcquireSRWLockExclusive(&g_locks.threads) != 0; }, deadline)) return false;
  const HANDLE file = CurrentLockFile();
  locks->by_file = file != INVALID_HANDLE_VALUE;
  if (locks->by_file ? LockFileBefore(file, deadline) : TakeMutexBefore(deadline)) return true;
  ::ReleaseSRWLockExclusive(&g_locks.threads);
  return false;
}

void Release(const HeldLocks& locks) {
  if (locks.by_file) {
    OVERLAPPED range{};
    ::UnlockFileEx(g_locks.lock_file, 0, kLockedBytes, 0, &range);
  } else {
    ::ReleaseMutex(g_locks.mutex);
  }
  ::ReleaseSRWLockExclusive(&g_locks.threads);
}

}  // namespace

ProfileViewScope::ProfileViewScope() noexcept {
  HeldLocks& locks = t_held;
  if (locks.depth++ == 0) locks.held = Acquire(&locks);
}

ProfileViewScope::~ProfileViewScope() {
  HeldLocks& locks = t_held;
  if (--locks.depth == 0 && locks.held) {
    Release(locks);
    locks.held = false;
  }
}

bool ProfileViewScope::held() const noexcept { return t_held.held; }

void CloseProfileLock() noexcept {
  CloseLockFile();
  if (g_locks.mutex != nullptr) ::CloseHandle(g_locks.mutex);
  g_locks.mutex = nullptr;
  g_locks.lock_file_tried = false;
}

}  // namespace zdrel
