#include "privateprofile/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace zdrel::sys {
namespace {

std::atomic<FaultHook> g_fault_hook{nullptr};

// True when the hook wants this call to fail; errno is then set.
bool Injected(Call call) {
  const FaultHook hook = g_fault_hook.load(std::memory_order_relaxed);
  if (hook == nullptr) return false;
  const int error = hook(call);
  if (error == 0) return false;
  errno = error;
  return true;
}

template <typename Result, typename Body>
Result RetryOnInterrupt(Body body) {
  Result result;
  do {
    result = body();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

void SetFaultHook(FaultHook hook) { g_fault_hook.store(hook); }

int Open(const char* path, int flags, mode_t mode) {
  if (Injected(Call::kOpen)) return -1;
  return RetryOnInterrupt<int>([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int Close(int fd) {
  if (Injected(Call::kClose)) {
    ::close(fd);  // the descriptor must not leak even when a failure is simulated
    return -1;
  }
  return ::close(fd);  // not retried on EINTR: the descriptor is already released
}

int Fstat(int fd, struct stat* info) {
  if (Injected(Call::kFstat)) return -1;
  return RetryOnInterrupt<int>([&] { return ::fstat(fd, info); });
}

int Lstat(const char* path, struct stat* info) {
  if (Injected(Call::kLstat)) return -1;
  return RetryOnInterrupt<int>([&] { return ::lstat(path, info); });
}

ssize_t Readlink(const char* path, char* out_target, size_t size) {
  if (Injected(Call::kReadlink)) return -1;
  return RetryOnInterrupt<ssize_t>([&] { return ::readlink(path, out_target, size); });
}

int Mkdir(const char* path, mode_t mode) {
  if (Injected(Call::kMkdir)) return -1;
  return RetryOnInterrupt<int>([&] { return ::mkdir(path, mode); });
}

int Flock(int fd, int operation) {
  if (Injected(Call::kFlock)) return -1;
  return RetryOnInterrupt<int>([&] { return ::flock(fd, operation); });
}

int Fchmod(int fd, mode_t mode) {
  if (Injected(Call::kFchmod)) return -1;
  return RetryOnInterrupt<int>([&] { return ::fchmod(fd, mode); });
}

int Fsync(int fd) {
  if (Injected(Call::kFsync)) return -1;
  return RetryOnInterrupt<int>([&] { return ::fsync(fd); });
}

int Rename(const char* from, const char* to) {
  if (Injected(Call::kRename)) return -1;
  return RetryOnInterrupt<int>([&] { return ::rename(from, to); });
}

int Unlink(const char* path) {
  if (Injected(Call::kUnlink)) return -1;
  return RetryOnInterrupt<int>([&] { return ::unlink(path); });
}

int SleepMilliseconds(int milliseconds) {
  if (Injected(Call::kSleep)) return -1;
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&remaining, &remaining) == -1) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

bool ReadAll(int fd, std::string* out_content) {
  out_content->clear();
  char chunk[16384];
  for (;;) {
    if (Injected(Call::kRead)) return false;
    const ssize_t count = RetryOnInterrupt<ssize_t>([&] { return ::read(fd, chunk, sizeof chunk); });
    if (count < 0) return false;
    if (count == 0) return true;
    out_content->append(chunk, static_cast<size_t>(count));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    if (Injected(Call::kWrite)) return false;
    const ssize_t count =
        RetryOnInterrupt<ssize_t>([&] { return ::write(fd, data.data(), data.size()); });
    if (count < 0) return false;
    data.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

}  // namespace zdrel::sys
