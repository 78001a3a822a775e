// The files a read or a save of the profile holds open: the profile itself,
// read whole and checked, and its directory. Internal to the layer's reads
// and saves (profile_file.cpp, profile_read.cpp).
#ifndef ZDREL_PRIVATEPROFILE_OPEN_PROFILE_H
#define ZDREL_PRIVATEPROFILE_OPEN_PROFILE_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/profile_limits.h"
#include "privateprofile/failure_record.h"
#include "privateprofile/file_rights.h"
#include "privateprofile/file_stamp.h"
#include "privateprofile/file_system.h"
#include "privateprofile/system_calls.h"

namespace zdrel::profile_file {

// The profile's directory, open for one save: its listing for the sweep of
// temporaries and its flush after the rename go through one descriptor.
class OpenDirectory {
 public:
  explicit OpenDirectory(const std::string& directory)
      : fd_(system_calls::Open(directory.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~OpenDirectory() {
    if (fd_ >= 0) system_calls::Close(fd_);
  }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  int fd() const { return fd_; }
  void Sync() const {
    if (fd_ >= 0) system_calls::Fsync(fd_);
  }

 private:
  int fd_;
};

// An open profile: refused unless it is a regular file within the size
// limit. It is opened without blocking, so that a FIFO or a device at the
// profile's name is refused at once instead of hanging the host.
class OpenProfile {
 public:
  OpenProfile(const OpenProfile&) = delete;
  OpenProfile& operator=(const OpenProfile&) = delete;
  OpenProfile() = default;
  ~OpenProfile() { CloseFile(); }
  // Reads the file at a path whose links are already resolved, anew when it
  // was read before. A missing file is no failure: it reads as empty, and
  // exists() is false.
  bool Read(const std::string& path) {
    CloseFile();
    exists_ = false;
    content_.clear();
    read_started_ns_ = system_calls::WallClockNanoseconds();
    fd_ = system_calls::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) {
      if (errno == ENOENT) return true;
      failure_record::NoteSystemError(failure_record::Step::kRead, path);
      return false;
    }
    exists_ = true;
    if (system_calls::Fstat(fd_, &info_) != 0) {
      failure_record::NoteSystemError(failure_record::Step::kLookAt, path);
      return false;
    }
    if (!S_ISREG(info_.st_mode)) {
      errno = EINVAL;
      failure_record::NoteSystemError(failure_record::Step::kRead, path);
      return false;
    }
    if (static_cast<size_t>(info_.st_size) > kMaxProfileSize) {
      errno = EFBIG;
      failure_record::NoteSystemError(failure_record::Step::kRead, path);
      return false;
    }
    if (system_calls::ReadAll(fd_, &content_, kMaxProfileSize, static_cast<size_t>(info_.st_size))) return true;
    failure_record::NoteSystemError(failure_record::Step::kRead, path);
    return false;
  }
  // The file stays what was read; only its descriptor goes. A user-space
  // file system whose file is open as it is renamed over (sshfs) first
  // moves it to a hidden name, and the profile's name would be missing for
  // a moment.
  void CloseFile() {
    if (fd_ >= 0) system_calls::Close(fd_);
    fd_ = -1;
  }
  bool exists() const { return exists_; }
  int fd() const { return fd_; }
  // What the file system the file lies on does: one fstatfs, as every fresh
  // read makes (file_system.h). Only while the file is open.
  file_system::Facts LearnFileSystem() {
    file_system_ = file_system::Learn(fd_, info_.st_dev);
    return file_system_;
  }
  // After LearnFileSystem.
  file_stamp::ReadFacts facts() const {
    return exists() ? file_stamp::FactsOfRead(file_system_, info_, read_started_ns_) : file_stamp::FactsOfMissingFile();
  }
  int64_t modified_ns() const { return exists() ? file_stamp::StampOf(info_).modified_ns : 0; }
  const std::string& content() const { return content_; }
  std::string TakeContent() { return std::move(content_); }
  file_rights::Ownership ownership() const { return exists() ? file_rights::OwnershipOf(info_) : file_rights::Ownership(); }
  // Whether fd's fstat is of the file this profile was read from.
  bool IsFileOf(const struct stat& info) const {
    return exists() && info.st_dev == info_.st_dev && info.st_ino == info_.st_ino;
  }

 private:
  int fd_ = -1;
  bool exists_ = false;
  struct stat info_ {};
  file_system::Facts file_system_;
  std::string content_;
  int64_t read_started_ns_ = 0;
};

}  // namespace zdrel::profile_file

#endif  // ZDREL_PRIVATEPROFILE_OPEN_PROFILE_H
