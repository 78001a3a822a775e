// On Windows the private-profile calls are kernel32's, and the view of one
// exported call is the lock between processes whose rules
// common/profile_sharing.h states, held for the whole call. (The writes
// themselves: private_profile_windows.cpp.)
//
// Here the lock is a byte-range lock on the lock file; on Windows it
// reaches every session, and the system lets it go when its holder dies.
// Where the lock file can be neither opened nor made (a directory the
// caller may only read), a named mutex in the session's namespace stands in
// for it; a holder killed mid-call leaves that abandoned, and the next
// waiter takes it over. Only one of the two is taken a call: each costs a
// round trip to Wine's server or the kernel that is a tenth of a read's
// whole time, and the file lock alone already excludes everyone the mutex
// would.
//
// The lock file's handle is kept between calls, since opening it costs half
// again what locking it does. The check at the name is the file index
// (ViewLockStillAtName, RetakeViewLock); only a write makes it.
//
// The threads of one process take a slim lock first, so that one of them at
// a time uses the process's lock-file handle; the wait for both counts
// against the one limit.
#include "profile/profile_view_windows.h"

#include <cstring>

#include "common/profile_sharing.h"
#include "profile/file_identity_windows.h"
#include "profile/file_rights_windows.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "profile/rollback_journal_windows.h"
#include "profile/temporary_name_windows.h"

namespace zdrel {
namespace {

constexpr ULONGLONG kLockWaitMilliseconds = profile_sharing::kLockWaitMilliseconds;
using profile_sharing::JoinedName;
constexpr auto kMutexName = JoinedName<char>("Local\\ZDREL32 ", profile_sharing::kProfileName);
using profile_sharing::kLockFileSuffix;
// The lock file's name, as a directory query asks for it.
constexpr auto kLockFileName = JoinedName<wchar_t>(profile_sharing::kProfileName, kLockFileSuffix);
// The byte the lock covers: any range would do, as long as every program
// locks the same one; the native library locks every byte below the
// turn's, which overlaps it.
constexpr DWORD kLockedBytes = 1;
// Attempts that yield the processor before they sleep: a peer under Wine
// lets the lock go within microseconds of finishing.
constexpr int kYieldingAttempts = 8;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the process keeps between calls. The handles are used only by the
// thread that holds `threads`.
struct ProcessLocks {
  SRWLOCK threads = SRWLOCK_INIT;
  HANDLE lock_file = INVALID_HANDLE_VALUE;
  // Open for writing too: the journal may be written (else only locked).
  bool lock_file_writable = false;
  uint64_t lock_file_index = 0;
  bool lock_file_index_known = false;
  // Set when the lock file is opened, cleared by the write that sweeps the
  // temporaries a writer killed on an earlier lock file may have left.
  bool lock_file_new = false;
  HANDLE directory = INVALID_HANDLE_VALUE;  // the Windows directory, for the name check
  bool directory_flushable = false;         // opened to add files: it may be flushed
  char lock_path[MAX_PATH + 32] = {};
  char profile_path[MAX_PATH + 32] = {};
  HANDLE mutex = nullptr;
  // Takes of the lock file's lock, for the look at the turn.
  unsigned lock_takes = 0;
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

// The lock file's path beside the profile in the Windows directory, where
// the service puts a bare file name; false when it does not fit.
bool FindLockPath() {
  if (g_locks.lock_path[0] != '\0') return true;
  char path[sizeof g_locks.lock_path];
  const UINT length = ::GetWindowsDirectoryA(path, MAX_PATH);
  const size_t name_length = std::strlen(kProfileFileName);
  if (length == 0 || length >= MAX_PATH || length + 1 + name_length + sizeof kLockFileSuffix > sizeof path) {
    return false;
  }
  path[length] = '\0';
  // Open to add files too, where the caller may, so that a write can flush
  // the directory after its rename through this handle rather than open it
  // again (three round trips to Wine's server).
  g_locks.directory = ::CreateFileA(path, FILE_LIST_DIRECTORY | FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  g_locks.directory_flushable = g_locks.directory != INVALID_HANDLE_VALUE;
  if (!g_locks.directory_flushable) {
    g_locks.directory = ::CreateFileA(path, FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  path[length] = '\\';
  std::memcpy(path + length + 1, kProfileFileName, name_length);
  std::memcpy(path + length + 1 + name_length, kLockFileSuffix, sizeof kLockFileSuffix);
  std::memcpy(g_locks.lock_path, path, sizeof path);
  path[length + 1 + name_length] = '\0';
  std::memcpy(g_locks.profile_path, path, sizeof path);
  return true;
}

// The profile's rights, to give its new lock file: unknown where there is
// no profile yet, and the lock file is then for its maker alone.
void ReadProfileRights(windows_rights::FileRights* out_rights) {
  char profile[sizeof g_locks.lock_path];
  const size_t length = std::strlen(g_locks.lock_path) - (sizeof kLockFileSuffix - 1);
  std::memcpy(profile, g_locks.lock_path, length);
  profile[length] = '\0';
  const HANDLE file = ::CreateFileA(profile, READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  windows_rights::ReadRights(file, out_rights);
  ::CloseHandle(file);
}

// The name a new lock file is made under before it is linked to its own:
// the lock file's name, a random tail and kNewLockFileSuffix.
constexpr char kNewLockFileSuffix[] = ".new";
constexpr DWORD kLockFileAccess = GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER;

// Made for its maker alone, then given the rights, so that it is never open
// to more than it should be (under Wine a file is made through the umask,
// which would take the write bits a 0666 profile's lock file must have).
HANDLE MakeWithRights(const char* path) {
  const HANDLE file = ::CreateFileA(path, kLockFileAccess, kShareAll, windows_rights::ForTheMakerAlone(), CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  windows_rights::FileRights profile;
  ReadProfileRights(&profile);
  windows_rights::GiveLockFileRights(file, profile);
  return file;
}

// A new lock file, for those who may write the profile alone: a lock file
// anyone may open is a lock anyone may hold against every writer. It is made
// under a name of its own and linked to the lock file's name only once it
// has its rights: made at the name, it would for an instant be its maker's
// alone, and a native writer that opened it then would take it for one of no
// use to it and replace it while its maker took its lock, so that both held
// a lock at once, each on a file of its own. Where the volume makes no links
// (FAT), it is made at the name as before, and that handle is returned;
// else INVALID_HANDLE_VALUE, with ERROR_FILE_EXISTS where a lock file now
// stands at the name (this one, or another's made first) for the caller to
// open there. Its own name is removed once no handle of it is open here:
// Wine removes a name only when the last handle of its file is closed.
HANDLE MakeLockFile() {
  char new_path[sizeof g_locks.lock_path + 1 + temporary_name::kRandomLength + sizeof kNewLockFileSuffix];
  const size_t length = std::strlen(g_locks.lock_path);
  std::memcpy(new_path, g_locks.lock_path, length);
  new_path[length] = '.';
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < temporary_name::kAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary_name::AppendRandom(new_path + length + 1);
    std::memcpy(new_path + length + 1 + temporary_name::kRandomLength, kNewLockFileSuffix, sizeof kNewLockFileSuffix);
    file = MakeWithRights(new_path);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return MakeWithRights(g_locks.lock_path);
  const bool linked = ::CreateHardLinkA(g_locks.lock_path, new_path, nullptr) != 0;
  const DWORD link_error = ::GetLastError();
  ::CloseHandle(file);
  ::DeleteFileA(new_path);
  if (linked || link_error == ERROR_ALREADY_EXISTS || link_error == ERROR_FILE_EXISTS) {
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  return MakeWithRights(g_locks.lock_path);
}

// The lock file, opened or made; INVALID_HANDLE_VALUE when it can be neither.
HANDLE OpenLockFile() {
  if (!FindLockPath()) return INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const HANDLE file = ::CreateFileA(g_locks.lock_path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    g_locks.lock_file_writable = file != INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE) return file;
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) break;
    const HANDLE made = MakeLockFile();
    g_locks.lock_file_writable = made != INVALID_HANDLE_VALUE;
    // Made and linked into place, or made by another writer between the
    // two calls: open the one at the name.
    if (made != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return made;
  }
  // A lock file another user made may be ours to read only, which is enough
  // to lock it: then we meet that user's programs on it rather than on a
  // mutex they do not take.
  return ::CreateFileA(g_locks.lock_path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

void CloseLockFile() {
  if (g_locks.lock_file != INVALID_HANDLE_VALUE) ::CloseHandle(g_locks.lock_file);
  g_locks.lock_file = INVALID_HANDLE_VALUE;
}

// The kept handle, or a new one when there is none.
HANDLE CurrentLockFile() {
  if (g_locks.lock_file == INVALID_HANDLE_VALUE) {
    g_locks.lock_file = OpenLockFile();
    if (g_locks.lock_file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    g_locks.lock_file_index_known = file_identity::IndexOfHandle(g_locks.lock_file, &g_locks.lock_file_index);
    g_locks.lock_file_new = true;
  }
  return g_locks.lock_file;
}

// Whether the file at the lock file's name is the one the kept handle is
// open on: asked of the directory by name, which opens no file.
bool KeptLockFileIsAtName() {
  uint64_t index_at_name = 0;
  if (g_locks.directory != INVALID_HANDLE_VALUE &&
      file_identity::IndexOfName(g_locks.directory, kLockFileName.text, &index_at_name)) {
    return g_locks.lock_file_index_known && index_at_name == g_locks.lock_file_index;
  }
  // No directory query here: open the name for no access at all.
  const HANDLE at_name = ::CreateFileA(g_locks.lock_path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (at_name == INVALID_HANDLE_VALUE) return false;
  const bool same = g_locks.lock_file_index_known && file_identity::IndexOfHandle(at_name, &index_at_name) &&
                    index_at_name == g_locks.lock_file_index;
  ::CloseHandle(at_name);
  return same;
}

// One try at length bytes from offset, shared or exclusive.
bool TryLockBytes(HANDLE file, DWORD offset, DWORD length, DWORD exclusive) {
  OVERLAPPED range{};
  range.Offset = offset;
  return ::LockFileEx(file, exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &range) != 0;
}

void UnlockBytes(HANDLE file, DWORD offset, DWORD length) {
  OVERLAPPED range{};
  range.Offset = offset;
  ::UnlockFileEx(file, 0, length, 0, &range);
}

constexpr DWORD kTurnByte = profile_sharing::kTurnByte;

// Whether another program waits in line, asked with a shared lock; where
// the turn's byte takes no lock, nobody can wait there.
bool SomeoneHoldsTheTurn(HANDLE file) {
  if (TryLockBytes(file, kTurnByte, 1, 0)) {
    UnlockBytes(file, kTurnByte, 1);
    return false;
  }
  return ::GetLastError() == ERROR_LOCK_VIOLATION;
}

// The lock at once where it is free and nobody waits in line for it; else
// in line, behind whoever holds the turn (common/profile_sharing.h).
bool LockFileBefore(HANDLE file, ULONGLONG deadline) {
  const auto take_lock = [file] { return TryLockBytes(file, 0, kLockedBytes, LOCKFILE_EXCLUSIVE_LOCK); };
  const bool look_at_turn = ++g_locks.lock_takes % profile_sharing::kTurnLookInterval == 0;
  if ((!look_at_turn || !SomeoneHoldsTheTurn(file)) && take_lock()) return true;
  bool holds_turn = false;
  const bool in_line = Retry(
      [file, &holds_turn] {
        holds_turn = TryLockBytes(file, kTurnByte, 1, LOCKFILE_EXCLUSIVE_LOCK);
        return holds_turn || ::GetLastError() != ERROR_LOCK_VIOLATION;
      },
      deadline);
  const bool taken = in_line && Retry(take_lock, deadline);
  if (holds_turn) UnlockBytes(file, kTurnByte, 1);
  return taken;
}

bool TakeMutexBefore(ULONGLONG deadline) {
  if (g_locks.mutex == nullptr) g_locks.mutex = ::CreateMutexA(nullptr, FALSE, kMutexName.text);
  if (g_locks.mutex == nullptr) return false;
  const ULONGLONG now = ::GetTickCount64();
  const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  const DWORD waited = ::WaitForSingleObject(g_locks.mutex, wait);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

// The thread lock is had already.
bool AcquireBetweenProcesses(HeldLocks* locks, ULONGLONG deadline) {
  const HANDLE file = CurrentLockFile();
  locks->by_file = file != INVALID_HANDLE_VALUE;
  return locks->by_file ? LockFileBefore(file, deadline) : TakeMutexBefore(deadline);
}

void ReleaseBetweenProcesses(const HeldLocks& locks) {
  if (locks.by_file) {
    UnlockBytes(g_locks.lock_file, 0, kLockedBytes);
  } else {
    ::ReleaseMutex(g_locks.mutex);
  }
}

bool Acquire(HeldLocks* locks) {
  const ULONGLONG deadline = ::GetTickCount64() + kLockWaitMilliseconds;
  if (!Retry([] { return ::TryAcquireSRWLockExclusive(&g_locks.threads) != 0; }, deadline)) return false;
  if (AcquireBetweenProcesses(locks, deadline)) return true;
  ::ReleaseSRWLockExclusive(&g_locks.threads);
  return false;
}

void Release(const HeldLocks& locks) {
  ReleaseBetweenProcesses(locks);
  ::ReleaseSRWLockExclusive(&g_locks.threads);
}

// A writer that died in the middle of a write in place is undone before
// anything is read. Where it cannot be (the lock file is ours to read only,
// or the profile may not be written now), the call fails rather than read
// a cut profile.
bool NoJournalLeft(const HeldLocks& locks) {
  if (!locks.by_file) return true;
  if (g_locks.lock_file_writable) return journal_file::RollBack(g_locks.lock_file, g_locks.profile_path);
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(g_locks.lock_file, &size) != 0 && size.QuadPart == 0;
}

}  // namespace

ProfileViewScope::ProfileViewScope() noexcept {
  HeldLocks& locks = t_held;
  if (locks.depth++ != 0) return;
  locks.held = Acquire(&locks);
  if (locks.held && !NoJournalLeft(locks)) {
    Release(locks);
    locks.held = false;
  }
}

ProfileViewScope::~ProfileViewScope() {
  HeldLocks& locks = t_held;
  if (--locks.depth == 0 && locks.held) {
    Release(locks);
    locks.held = false;
  }
}

bool ProfileViewScope::held() const noexcept { return t_held.held; }

// kernel32's service reads the file at every call and tells no version.
unsigned long long ProfileVersion(const ProfileViewScope& /*view*/, const char* /*file_name*/) noexcept {
  return 0;
}

bool ViewLockStillAtName() noexcept {
  const HeldLocks& locks = t_held;
  if (!locks.held) return false;
  return !locks.by_file || KeptLockFileIsAtName();
}

bool RetakeViewLock() noexcept {
  HeldLocks& locks = t_held;
  if (!locks.held) return false;
  ReleaseBetweenProcesses(locks);
  if (locks.by_file) CloseLockFile();
  locks.held = AcquireBetweenProcesses(&locks, ::GetTickCount64() + kLockWaitMilliseconds);
  if (locks.held && !NoJournalLeft(locks)) {
    ReleaseBetweenProcesses(locks);
    locks.held = false;
  }
  if (!locks.held) ::ReleaseSRWLockExclusive(&g_locks.threads);
  return locks.held;
}

HANDLE ViewJournalFile() noexcept {
  const HeldLocks& locks = t_held;
  return locks.held && locks.by_file && g_locks.lock_file_writable ? g_locks.lock_file : INVALID_HANDLE_VALUE;
}

bool ViewLockFileIsNew() noexcept {
  const bool is_new = g_locks.lock_file_new;
  g_locks.lock_file_new = false;
  return t_held.held && is_new;
}

bool FlushViewDirectory() noexcept {
  if (!t_held.held || !g_locks.directory_flushable) return false;
  return ::FlushFileBuffers(g_locks.directory) != 0;
}

void CloseProfileLock() noexcept {
  CloseLockFile();
  if (g_locks.directory != INVALID_HANDLE_VALUE) ::CloseHandle(g_locks.directory);
  g_locks.directory = INVALID_HANDLE_VALUE;
  g_locks.directory_flushable = false;
  g_locks.lock_path[0] = '\0';
  if (g_locks.mutex != nullptr) ::CloseHandle(g_locks.mutex);
  g_locks.mutex = nullptr;
}

}  // namespace zdrel
