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
#ifndef ZDREL_PRIVATEPROFILE_SYSTEM_CALLS_H
#define ZDREL_PRIVATEPROFILE_SYSTEM_CALLS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace zdrel::sys {

enum class Call { kOpen, kRead, kWrite, kClose, kFstat, kLstat, kReadlink, kMkdir, kFlock,
                  kFchmod, kFsync, kRename, kUnlink, kSleep };

// Called before every system call; a nonzero result makes the call fail with
// that errno without being made. Null (the default) lets every call through.
using FaultHook = int (*)(Call call);
void SetFaultHook(FaultHook hook);

int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
int Fstat(int fd, struct stat* info);
int Lstat(const char* path, struct stat* info);
ssize_t Readlink(const char* path, char* out_target, size_t size);
int Mkdir(const char* path, mode_t mode);
int Flock(int fd, int operation);
int Fchmod(int fd, mode_t mode);
int Fsync(int fd);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int SleepMilliseconds(int milliseconds);

// Reads the whole of fd into *out_content. False on an error.
bool ReadAll(int fd, std::string* out_content);
// Writes all of data to fd. False on an error.
bool WriteAll(int fd, std::string_view data);

}  // namespace zdrel::sys

#endif  // ZDREL_PRIVATEPROFILE_SYSTEM_CALLS_H
