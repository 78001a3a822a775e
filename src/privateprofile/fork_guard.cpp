#include "privateprofile/fork_guard.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "privateprofile/system_calls.h"

namespace zdrel::fork_guard {
namespace {

// Guards the list, and keeps forks out while it changes; the child takes it
// over unlocked, so it never deadlocks.
std::mutex g_noted_mutex;
ChildClosedDescriptor* g_noted_head = nullptr;
// The other mutexes held across a fork, in the order they are taken.
std::atomic<std::mutex*> g_guarded[kMaxForkGuardedMutexes];

void LockGuardedMutexes() {
  for (std::atomic<std::mutex*>& slot : g_guarded) {
    if (std::mutex* mutex = slot.load()) mutex->lock();
  }
}

void UnlockGuardedMutexes() {
  for (int index = kMaxForkGuardedMutexes - 1; index >= 0; --index) {
    if (std::mutex* mutex = g_guarded[index].load()) mutex->unlock();
  }
}

void BeforeFork() {
  g_noted_mutex.lock();
  LockGuardedMutexes();
}

void AfterForkInParent() {
  UnlockGuardedMutexes();
  g_noted_mutex.unlock();
}

void AfterForkInChild();

// Installed on first use by a function-local static rather than call_once,
// whose thread-local bookkeeping would cost every call a TLS lookup.
void InstallForkHandlers() {
  static const bool installed = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
}

}  // namespace

// The child's copy of every noted descriptor belongs to a thread the child
// does not have; the nodes are in the child's copy of that thread's memory.
void CloseNotedInChild() {
  for (ChildClosedDescriptor* noted = g_noted_head; noted != nullptr;) {
    ChildClosedDescriptor* next = noted->next_;
    ::close(noted->fd_);
    noted->fd_ = -1;
    noted->previous_ = noted->next_ = nullptr;
    noted = next;
  }
  g_noted_head = nullptr;
}

namespace {
void AfterForkInChild() {
  CloseNotedInChild();
  UnlockGuardedMutexes();
  g_noted_mutex.unlock();
}
}  // namespace

bool ChildClosedDescriptor::Open(const char* path, int flags, mode_t mode) {
  Close();
  InstallForkHandlers();
  const std::lock_guard<std::mutex> no_fork_here(g_noted_mutex);
  fd_ = system_calls::Open(path, flags, mode);
  if (fd_ < 0) return false;
  next_ = g_noted_head;
  if (next_ != nullptr) next_->previous_ = this;
  g_noted_head = this;
  return true;
}

// The note goes and the descriptor closes under the mutex: a fork between
// the two would give the child a descriptor it does not know to close, and
// with it our description and its lock for the child's whole life.
void ChildClosedDescriptor::Close() {
  if (fd_ < 0) return;
  const int saved_errno = errno;
  const std::lock_guard<std::mutex> no_fork_here(g_noted_mutex);
  if (previous_ != nullptr) previous_->next_ = next_;
  else g_noted_head = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
  system_calls::Close(fd_);
  fd_ = -1;
  errno = saved_errno;
}

// A mutex is handed over while no fork is under way (the list's mutex keeps
// one out), so BeforeFork never sees a slot half filled.
void HoldAcrossFork(std::mutex* mutex) {
  InstallForkHandlers();
  const std::lock_guard<std::mutex> no_fork_here(g_noted_mutex);
  for (std::atomic<std::mutex*>& slot : g_guarded) {
    std::mutex* held = slot.load();
    if (held == mutex) return;
    if (held == nullptr) {
      slot.store(mutex);
      return;
    }
  }
  std::abort();
}

}  // namespace zdrel::fork_guard
