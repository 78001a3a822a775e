// Every system call the private-profile layer makes goes through here.
//
// Two reasons for one seam. We live inside other people's processes, so each
// call is wrapped once with the habits that survive real machines: retry on
// EINTR, loop over short reads and writes, open with O_CLOEXEC so that a child
// the host spawns inherits none of our descriptors, and never retry close (on
// Linux the descriptor is gone even when close reports EINTR, and a retry
// could close a descriptor another thread has just been given). And tests can
// make any chosen call fail with a chosen errno, so that every step of a save
// is shown to leave either the old file intact or the new one whole.
//
// Two calls of the layer pass the seam by, each for a reason of its own:
// - pthread_atfork (fork_guard.cpp) only enters the fork handlers in the C
//   library's table; no system call is made, and no failure of a save can
//   come of it.
// - close in a forked child (fork_guard.cpp, CloseNotedInChild) runs in the
//   child's fork handler, where only async-signal-safe functions may run:
//   a test's fault hook is none, and a failure there could be neither
//   handled nor told to anyone.
#ifndef ZDREL_PRIVATEPROFILE_SYSTEM_CALLS_H
#define ZDREL_PRIVATEPROFILE_SYSTEM_CALLS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zdrel::system_calls {

enum class Call { kOpen, kRead, kWrite, kClose, kFstat, kLstat, kReadlink, kMkdir, kFlock, kLockRange, kLockTurn,
                  kFchmod, kFchown, kFsync, kRename, kUnlink, kSleep, kAccess, kListXattr,
                  kGetXattr, kSetXattr, kListDirectory, kRandom, kPasswordHome, kFutimens,
                  kFstatfs, kFtruncate, kSeek, kLink };

// Called before every system call; a nonzero result makes the call fail with
// that errno. The call is then still made, on a descriptor or path that the
// kernel refuses, so that the wrapper's own handling of a failure runs; close
// really closes, so that no descriptor leaks. Null (the default) lets every
// call through.
using FaultHook = int (*)(Call call);
void SetFaultHook(FaultHook hook);

// Tests replace the clock of the lock wait: with a fake clock, a sleep
// advances it at once instead of waiting.
void UseFakeClockForTesting(bool fake);

// Tests make every file look as a file system with coarse times shows it:
// each time fstat and lstat report is cut down to a multiple of step_ns
// (1000000000 for whole seconds; 0 shows the times as they are).
void UseTimeStepForTesting(int64_t step_ns);

int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
int Fstat(int fd, struct stat* info);
int Lstat(const char* path, struct stat* info);
ssize_t Readlink(const char* path, char* out_target, size_t size);
int Mkdir(const char* path, mode_t mode);
int Flock(int fd, int operation);
// Tries once to take an open-file-description lock of type F_RDLCK or
// F_WRLCK (F_UNLCK lets go) on every byte of fd's file below the turn's
// (profile_sharing::kTurnByte); -1 with EAGAIN when another holds a lock
// that conflicts, be it a lock of this kind or a process's classic record
// lock.
int LockRange(int fd, short type);
// The same on the turn's one byte.
int LockTurn(int fd, short type);
int Fchmod(int fd, mode_t mode);
int Fchown(int fd, uid_t owner, gid_t group);
int Fsync(int fd);
int Ftruncate(int fd, off_t length);
// Moves fd's position to the file's start, for a read or write of it whole.
int SeekToStart(int fd);
int Futimens(int fd, const struct timespec times[2]);
// The magic number of the file system fd lies on (statfs f_type).
int FileSystemType(int fd, long* out_type);
int Rename(const char* from, const char* to);
int Link(const char* from, const char* to);
int Unlink(const char* path);
// access() with the effective ids, as a write would be checked.
int AccessForWriting(const char* path);

// Nanoseconds of the wall clock, the one file times are taken from.
int64_t WallClockNanoseconds();

// Milliseconds of a monotonic clock, and a sleep on it.
int64_t NowMilliseconds();
int SleepMicroseconds(int64_t microseconds);

// The names of fd's extended attributes; false on an error.
bool ListAttributes(int fd, std::vector<std::string>* out_names);
bool GetAttribute(int fd, const std::string& name, std::string* out_value);
int SetAttribute(int fd, const std::string& name, std::string_view value);
// The names in a directory opened afresh (read from its start), "." and
// ".." left out; false on an error.
bool ListDirectory(int directory_fd, std::vector<std::string>* out_names);
// Bytes from the kernel's random source; false on an error.
bool RandomBytes(void* out_bytes, size_t count);
// The home directory of the real user in the password database.
bool RealUserHome(std::string* out_home);
// The effective user id (geteuid, which cannot fail).
uid_t EffectiveUserId();
// Whether the kernel runs the process in secure-execution mode (AT_SECURE:
// set-user-ID, set-group-ID, file capabilities). Asked of the auxiliary
// vector, which cannot fail.
bool SecureExecution();

// For the life of one made with wanted, this thread reaches files with the
// real user's and group's rights instead of the effective ones (setfsuid,
// setfsgid; Linux keeps them a thread). Leaves them alone when they are the
// same, or not wanted.
class RealUserFileRights {
 public:
  explicit RealUserFileRights(bool wanted);
  ~RealUserFileRights();
  RealUserFileRights(const RealUserFileRights&) = delete;
  RealUserFileRights& operator=(const RealUserFileRights&) = delete;

 private:
  int previous_user_ = -1;
  int previous_group_ = -1;
};

// Empties *out_text and gives it room for capacity bytes, a large room in
// huge pages (no system call fails for it: memory is all it asks).
void ReserveText(std::string* out_text, size_t capacity);

// Reads the whole of fd, whose fstat gave expected_size bytes, into
// *out_content, at most limit bytes. False on an error, or when the file
// holds more than limit bytes (errno EFBIG).
bool ReadAll(int fd, std::string* out_content, size_t limit, size_t expected_size);
// Writes all of data to fd. False on an error.
bool WriteAll(int fd, std::string_view data);

}  // namespace zdrel::system_calls

#endif  // ZDREL_PRIVATEPROFILE_SYSTEM_CALLS_H
