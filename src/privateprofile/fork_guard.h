// What the layer does about fork: every fork handler of the layer lives here.
//
// A fork copies only the thread that calls it. Two things of ours must not
// cross into the child as they are:
//
// - A mutex another thread held at that moment would stay locked in the
//   child for good. Each mutex of the layer that guards process-wide state is
//   handed here once, and is then held across every fork and let go on both
//   sides.
// - A lock descriptor. A flock and an open-file-description lock belong to
//   the open file description, which fork shares with the child: a child
//   forked while a save holds the lock would hold it for its whole life
//   (O_CLOEXEC only helps when the child goes on to exec), and every writer
//   after it would wait and fail. So every lock descriptor is noted here, and
//   the child closes them all.
//
// The notes are an intrusive list of the descriptors themselves, so that
// there is no table to overflow: a host with hundreds of threads in the
// layer at once has every one of their descriptors closed in the child.
#ifndef ZDREL_PRIVATEPROFILE_FORK_GUARD_H
#define ZDREL_PRIVATEPROFILE_FORK_GUARD_H

#include <sys/types.h>

#include <mutex>

namespace zdrel::fork_guard {

// A descriptor that a forked child closes at once. Opened and closed with
// forks held off, so that no fork falls between the open and the note, or
// between the close and the note's removal.
class ChildClosedDescriptor {
 public:
  ChildClosedDescriptor() = default;
  ~ChildClosedDescriptor() { Close(); }
  ChildClosedDescriptor(const ChildClosedDescriptor&) = delete;
  ChildClosedDescriptor& operator=(const ChildClosedDescriptor&) = delete;

  // Opens path (system_calls::Open's arguments); false with errno on failure.
  // Closes what was open before.
  bool Open(const char* path, int flags, mode_t mode = 0);
  void Close();
  int fd() const { return fd_; }

 private:
  friend void CloseNotedInChild();
  int fd_ = -1;
  ChildClosedDescriptor* previous_ = nullptr;
  ChildClosedDescriptor* next_ = nullptr;
};

// Holds mutex across every fork from now on. The layer has a handful of
// such mutexes, each handed over once; at most kMaxForkGuardedMutexes, and
// one more is a programming error that stops the process rather than be
// silently left unguarded.
inline constexpr int kMaxForkGuardedMutexes = 4;
void HoldAcrossFork(std::mutex* mutex);

}  // namespace zdrel::fork_guard

#endif  // ZDREL_PRIVATEPROFILE_FORK_GUARD_H
