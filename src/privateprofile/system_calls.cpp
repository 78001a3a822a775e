#include "privateprofile/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>

#include "common/profile_sharing.h"

namespace zdrel::system_calls {
namespace {

std::atomic<FaultHook> g_fault_hook{nullptr};
std::atomic<bool> g_fake_clock{false};
std::atomic<int64_t> g_fake_now_us{0};
std::atomic<int64_t> g_time_step_ns{0};

void CutTime(timespec* time, int64_t step_ns) {
  const int64_t ns = (static_cast<int64_t>(time->tv_sec) * 1000000000 + time->tv_nsec) / step_ns * step_ns;
  time->tv_sec = static_cast<time_t>(ns / 1000000000);
  time->tv_nsec = static_cast<long>(ns % 1000000000);
}

int CutTimesForTesting(int result, struct stat* info) {
  const int64_t step_ns = g_time_step_ns.load(std::memory_order_relaxed);
  if (result == 0 && step_ns > 0) {
    CutTime(&info->st_atim, step_ns);
    CutTime(&info->st_mtim, step_ns);
    CutTime(&info->st_ctim, step_ns);
  }
  return result;
}

// The errno the hook wants this call to fail with, or 0.
int InjectedError(Call call) {
  const FaultHook hook = g_fault_hook.load(std::memory_order_relaxed);
  return hook == nullptr ? 0 : hook(call);
}

// Makes one attempt of a call, or, when a failure is injected, the same call
// on an argument the kernel refuses, so that it really fails; the errno is
// then the injected one. An injected EINTR is retried like a real one.
template <typename Result, typename Real, typename Refused>
Result Attempt(Call call, Real real, Refused refused) {
  Result result;
  do {
    const int error = InjectedError(call);
    if (error != 0) {
      result = refused();
      errno = error;
      result = -1;
    } else {
      result = real();
    }
  } while (result == -1 && errno == EINTR);
  return result;
}

constexpr int kRefusedFd = -1;     // EBADF for every call on a descriptor
constexpr const char* kRefusedPath = "";  // ENOENT for every call on a path

struct flock RangeLock(short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return range;
}

}  // namespace

void SetFaultHook(FaultHook hook) { g_fault_hook.store(hook); }

void UseFakeClockForTesting(bool fake) { g_fake_clock.store(fake); }

void UseTimeStepForTesting(int64_t step_ns) { g_time_step_ns.store(step_ns); }

int Open(const char* path, int flags, mode_t mode) {
  return Attempt<int>(
      Call::kOpen, [&] { return ::open(path, flags | O_CLOEXEC, mode); },
      [&] { return ::open(kRefusedPath, flags | O_CLOEXEC, mode); });
}

int Close(int fd) {
  const int error = InjectedError(Call::kClose);
  const int result = ::close(fd);  // not retried on EINTR: the descriptor is already released
  if (error == 0) return result;
  errno = error;  // the descriptor is gone all the same, as after a real failure
  return -1;
}

int Fstat(int fd, struct stat* info) {
  return CutTimesForTesting(
      Attempt<int>(Call::kFstat, [&] { return ::fstat(fd, info); }, [&] { return ::fstat(kRefusedFd, info); }),
      info);
}

int Lstat(const char* path, struct stat* info) {
  return CutTimesForTesting(Attempt<int>(
                                Call::kLstat, [&] { return ::lstat(path, info); },
                                [&] { return ::lstat(kRefusedPath, info); }),
                            info);
}

ssize_t Readlink(const char* path, char* out_target, size_t size) {
  return Attempt<ssize_t>(
      Call::kReadlink, [&] { return ::readlink(path, out_target, size); },
      [&] { return ::readlink(kRefusedPath, out_target, size); });
}

int Mkdir(const char* path, mode_t mode) {
  return Attempt<int>(
      Call::kMkdir, [&] { return ::mkdir(path, mode); },
      [&] { return ::mkdir(kRefusedPath, mode); });
}

int Flock(int fd, int operation) {
  return Attempt<int>(
      Call::kFlock, [&] { return ::flock(fd, operation); },
      [&] { return ::flock(kRefusedFd, operation); });
}

int LockRange(int fd, short type) {
  struct flock range = RangeLock(type, 0, static_cast<off_t>(profile_sharing::kTurnByte));
  return Attempt<int>(
      Call::kLockRange, [&] { return ::fcntl(fd, F_OFD_SETLK, &range); },
      [&] { return ::fcntl(kRefusedFd, F_OFD_SETLK, &range); });
}

int LockTurn(int fd, short type) {
  struct flock range = RangeLock(type, static_cast<off_t>(profile_sharing::kTurnByte), 1);
  return Attempt<int>(
      Call::kLockTurn, [&] { return ::fcntl(fd, F_OFD_SETLK, &range); },
      [&] { return ::fcntl(kRefusedFd, F_OFD_SETLK, &range); });
}

int Fchmod(int fd, mode_t mode) {
  return Attempt<int>(
      Call::kFchmod, [&] { return ::fchmod(fd, mode); },
      [&] { return ::fchmod(kRefusedFd, mode); });
}

int Fchown(int fd, uid_t owner, gid_t group) {
  return Attempt<int>(
      Call::kFchown, [&] { return ::fchown(fd, owner, group); },
      [&] { return ::fchown(kRefusedFd, owner, group); });
}

int Fsync(int fd) {
  return Attempt<int>(
      Call::kFsync, [&] { return ::fsync(fd); }, [&] { return ::fsync(kRefusedFd); });
}
int Ftruncate(int fd, off_t length) {
  return Attempt<int>(
      Call::kFtruncate, [&] { return ::ftruncate(fd, length); }, [&] { return ::ftruncate(kRefusedFd, length); });
}
int SeekToStart(int fd) {
  return Attempt<int>(
      Call::kSeek, [&] { return ::lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0; },
      [&] { return static_cast<int>(::lseek(kRefusedFd, 0, SEEK_SET)); });
}

int Futimens(int fd, const struct timespec times[2]) {
  return Attempt<int>(
      Call::kFutimens, [&] { return ::futimens(fd, times); }, [&] { return ::futimens(kRefusedFd, times); });
}

int FileSystemType(int fd, long* out_type) {
  struct statfs info {};
  const int result = Attempt<int>(
      Call::kFstatfs, [&] { return ::fstatfs(fd, &info); }, [&] { return ::fstatfs(kRefusedFd, &info); });
  *out_type = static_cast<long>(info.f_type);
  return result;
}

int64_t WallClockNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int Rename(const char* from, const char* to) {
  return Attempt<int>(
      Call::kRename, [&] { return ::rename(from, to); },
      [&] { return ::rename(kRefusedPath, kRefusedPath); });
}

int Link(const char* from, const char* to) {
  return Attempt<int>(
      Call::kLink, [&] { return ::link(from, to); }, [&] { return ::link(kRefusedPath, kRefusedPath); });
}

int Unlink(const char* path) {
  return Attempt<int>(
      Call::kUnlink, [&] { return ::unlink(path); }, [&] { return ::unlink(kRefusedPath); });
}

int AccessForWriting(const char* path) {
  return Attempt<int>(
      Call::kAccess, [&] { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS); },
      [&] { return ::faccessat(AT_FDCWD, kRefusedPath, W_OK, AT_EACCESS); });
}

int64_t NowMilliseconds() {
  if (g_fake_clock.load()) return g_fake_now_us.load() / 1000;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int SleepMicroseconds(int64_t microseconds) {
  if (const int error = InjectedError(Call::kSleep); error != 0) {
    errno = error;
    return -1;
  }
  if (g_fake_clock.load()) {
    g_fake_now_us.fetch_add(microseconds);
    return 0;
  }
  timespec remaining{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000L};
  while (::nanosleep(&remaining, &remaining) == -1) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

bool ListAttributes(int fd, std::vector<std::string>* out_names) {
  out_names->clear();
  std::string names;
  for (;;) {
    const ssize_t size = Attempt<ssize_t>(
        Call::kListXattr, [&] { return ::flistxattr(fd, nullptr, 0); },
        [&] { return ::flistxattr(kRefusedFd, nullptr, 0); });
    if (size < 0) return false;
    names.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = Attempt<ssize_t>(
        Call::kListXattr, [&] { return ::flistxattr(fd, names.data(), names.size()); },
        [&] { return ::flistxattr(kRefusedFd, names.data(), names.size()); });
    if (got < 0 && errno == ERANGE) continue;  // an attribute was added between the calls
    if (got < 0) return false;
    names.resize(static_cast<size_t>(got));
    break;
  }
  for (size_t begin = 0; begin < names.size();) {
    const size_t end = names.find('\0', begin);
    out_names->push_back(names.substr(begin, end - begin));
    begin = end == std::string::npos ? names.size() : end + 1;
  }
  return true;
}

bool GetAttribute(int fd, const std::string& name, std::string* out_value) {
  for (;;) {
    const ssize_t size = Attempt<ssize_t>(
        Call::kGetXattr, [&] { return ::fgetxattr(fd, name.c_str(), nullptr, 0); },
        [&] { return ::fgetxattr(kRefusedFd, name.c_str(), nullptr, 0); });
    if (size < 0) return false;
    out_value->resize(static_cast<size_t>(size));
    const ssize_t got = Attempt<ssize_t>(
        Call::kGetXattr,
        [&] { return ::fgetxattr(fd, name.c_str(), out_value->data(), out_value->size()); },
        [&] { return ::fgetxattr(kRefusedFd, name.c_str(), out_value->data(), out_value->size()); });
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    out_value->resize(static_cast<size_t>(got));
    return true;
  }
}

int SetAttribute(int fd, const std::string& name, std::string_view value) {
  return Attempt<int>(
      Call::kSetXattr, [&] { return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0); },
      [&] { return ::fsetxattr(kRefusedFd, name.c_str(), value.data(), value.size(), 0); });
}

// Read with getdents64 straight into a buffer on the stack: the stream
// that opendir makes would cost an fstat, two fcntl and an allocation at
// every save, and the descriptor is the caller's, who flushes the
// directory through it afterwards.
bool ListDirectory(int directory_fd, std::vector<std::string>* out_names) {
  out_names->clear();
  if (const int error = InjectedError(Call::kListDirectory); error != 0) {
    errno = error;
    return false;
  }
  alignas(dirent64) char entries[8192];
  for (;;) {
    const ssize_t count = ::getdents64(directory_fd, entries, sizeof entries);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    for (ssize_t at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") out_names->emplace_back(name);
      at += entry->d_reclen;
    }
  }
}

uid_t EffectiveUserId() { return ::geteuid(); }

bool SecureExecution() { return ::getauxval(AT_SECURE) != 0; }

// setfsuid and setfsgid answer the value they replace, which the
// destructor puts back.
RealUserFileRights::RealUserFileRights(bool wanted) {
  if (!wanted) return;
  if (::getgid() != ::getegid()) previous_group_ = ::setfsgid(::getgid());
  if (::getuid() != ::geteuid()) previous_user_ = ::setfsuid(::getuid());
}

RealUserFileRights::~RealUserFileRights() {
  if (previous_user_ >= 0) ::setfsuid(static_cast<uid_t>(previous_user_));
  if (previous_group_ >= 0) ::setfsgid(static_cast<gid_t>(previous_group_));
}

bool RandomBytes(void* out_bytes, size_t count) {
  auto* bytes = static_cast<unsigned char*>(out_bytes);
  while (count > 0) {
    const ssize_t got = Attempt<ssize_t>(
        Call::kRandom, [&] { return ::getrandom(bytes, count, 0); },
        [&] { return ::getrandom(bytes, count, ~0u); });
    if (got < 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool RealUserHome(std::string* out_home) {
  if (const int error = InjectedError(Call::kPasswordHome); error != 0) {
    errno = error;
    return false;
  }
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> strings(16384);
  for (;;) {
    const int error = ::getpwuid_r(::getuid(), &entry, strings.data(), strings.size(), &found);
    if (error == ERANGE && strings.size() < (size_t{1} << 20)) {
      strings.resize(strings.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
      return false;
    }
    *out_home = entry.pw_dir;
    return true;
  }
}

namespace {

// Storage of a large text (a read's, a save's new content) is asked for in
// huge pages before it is first touched. Fresh memory comes from the kernel
// a page at a time, each page a fault and a page cleared: a profile of 60 MB
// took 15,000 faults, and their cost and that of giving the pages back was
// three times that of the read itself. In 2 MiB pages the same memory takes
// thirty faults. Only the whole huge pages inside the buffer are advised
// (the allocator owns its ends), and only for a buffer that holds a few of
// them; a kernel that gives no huge pages, or refuses the advice, leaves
// the memory as it was.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugePagesWorthAdvising = 2 * kHugePage;

void AdviseHugePages(char* storage, size_t size) {
  if (size < kHugePagesWorthAdvising) return;
  const auto begin = (reinterpret_cast<uintptr_t>(storage) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(storage) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void ReserveText(std::string* out_text, size_t capacity) {
  out_text->clear();
  out_text->reserve(capacity);
  AdviseHugePages(out_text->data(), out_text->capacity());
}

// Read into the string itself, sized from the file's length as fstat gave
// it: one read of the whole file, no copy. A read that stops short exactly
// at that length is the end of the file (a regular file is read short only
// there), which spares the read that would answer 0; a file longer than
// it said is read on, in steps that double.
bool ReadAll(int fd, std::string* out_content, size_t limit, size_t expected_size) {
  size_t used = 0;
  size_t capacity = std::min(expected_size, limit) + 1;
  // Reserved and advised before the resize clears it, so that the clearing
  // is what brings the pages in, in huge ones.
  ReserveText(out_content, capacity);
  out_content->resize(capacity);
  for (;;) {
    const size_t wanted = capacity - used;
    const ssize_t count = Attempt<ssize_t>(
        Call::kRead, [&] { return ::read(fd, out_content->data() + used, wanted); },
        [&] { return ::read(kRefusedFd, out_content->data() + used, wanted); });
    if (count < 0) {
      out_content->clear();
      return false;
    }
    used += static_cast<size_t>(count);
    if (used > limit) {
      out_content->clear();
      errno = EFBIG;
      return false;
    }
    if (count == 0 || (static_cast<size_t>(count) < wanted && used == expected_size)) break;
    if (used == capacity) {
      capacity = std::min(capacity * 2, limit + 1);
      out_content->resize(capacity);
    }
  }
  out_content->resize(used);
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = Attempt<ssize_t>(
        Call::kWrite, [&] { return ::write(fd, data.data(), data.size()); },
        [&] { return ::write(kRefusedFd, data.data(), data.size()); });
    if (count < 0) return false;
    data.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

}  // namespace zdrel::system_calls
