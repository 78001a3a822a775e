#include "privateprofile/profile_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/rollback_journal.h"
#include "privateprofile/failure_record.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/system_calls.h"

namespace zdrel::profile_journal {
namespace {

using failure_record::NoteSystemError;
using failure_record::Step;
using rollback_journal::kHeaderSize;

bool WriteFrom(int fd, std::string_view bytes) {
  return system_calls::SeekToStart(fd) == 0 && system_calls::WriteAll(fd, bytes);
}

}  // namespace

Found FindJournal(int lock_fd, std::string* out_old_content) {
  struct stat info {};
  if (system_calls::Fstat(lock_fd, &info) != 0) return Found::kFailed;
  if (info.st_size == 0) return Found::kNone;
  const size_t size = static_cast<size_t>(info.st_size);
  if (size > kHeaderSize + profile_file::kMaxProfileSize) return Found::kTorn;
  std::string journal;
  if (system_calls::SeekToStart(lock_fd) != 0 || !system_calls::ReadAll(lock_fd, &journal, size, size)) {
    return Found::kFailed;
  }
  std::string_view old_content;
  if (!rollback_journal::ReadJournal(journal, &old_content)) return Found::kTorn;
  out_old_content->assign(old_content);
  return Found::kOld;
}

bool RollBack(int lock_fd, const std::string& profile_path) {
  std::string old_content;
  switch (FindJournal(lock_fd, &old_content)) {
    case Found::kNone:
      return true;
    case Found::kFailed:
      NoteSystemError(Step::kJournal, profile_path);
      return false;
    case Found::kTorn:
      break;
    case Found::kOld: {
      // The profile is opened as a writer opens it: never through a link,
      // never blocking on a FIFO someone put at its name.
      const int fd = system_calls::Open(profile_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
      const bool restored = fd >= 0 && WriteInPlace(fd, old_content, system_calls::WallClockNanoseconds());
      if (fd >= 0) system_calls::Close(fd);
      if (!restored) {
        NoteSystemError(Step::kJournal, profile_path);
        return false;
      }
      break;
    }
  }
  if (Clear(lock_fd)) return true;
  NoteSystemError(Step::kJournal, profile_path);
  return false;
}

bool Begin(int lock_fd, std::string_view old_content) {
  unsigned char header[kHeaderSize];
  rollback_journal::MakeHeader(old_content, header);
  std::string journal;
  journal.reserve(kHeaderSize + old_content.size());
  journal.append(reinterpret_cast<const char*>(header), kHeaderSize);
  journal.append(old_content);
  // A journal is written into an empty lock file, so nothing is left over
  // past its end; the cut is for a lock file someone wrote into by hand.
  return WriteFrom(lock_fd, journal) && system_calls::Ftruncate(lock_fd, static_cast<off_t>(journal.size())) == 0 &&
         system_calls::Fsync(lock_fd) == 0;
}

bool Clear(int lock_fd) { return system_calls::Ftruncate(lock_fd, 0) == 0 && system_calls::Fsync(lock_fd) == 0; }

// The time is set past the old one's so that a reader's stamp check sees
// the change even within one tick of the kernel's clock. Only the owner may
// set a time of its choosing; another writer's write has moved it to the
// clock's now, and readers do not trust a file read within a tick of its
// times anyway (file_stamp.h).
bool WriteInPlace(int fd, std::string_view content, int64_t modified_ns) {
  if (!WriteFrom(fd, content) || system_calls::Ftruncate(fd, static_cast<off_t>(content.size())) != 0) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, {modified_ns / 1000000000, modified_ns % 1000000000}};
  if (system_calls::Futimens(fd, times) != 0 && errno != EPERM && errno != EACCES) return false;
  return system_calls::Fsync(fd) == 0;
}

}  // namespace zdrel::profile_journal
