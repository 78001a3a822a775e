#include "privateprofile/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "privateprofile/system_calls.h"

namespace zdrel::profile_file {
namespace {

// How long a writer waits for another process's save before it gives up: a
// save takes milliseconds, so seconds of waiting mean a stuck peer, and the
// host application must not hang on us.
constexpr int kLockWaitMilliseconds = 5000;
constexpr int kLockPollMilliseconds = 5;
// Links followed before a profile path is taken to be a loop (as ELOOP).
constexpr int kMaxLinkHops = 40;
// Attempts at a fresh temporary name before a save gives up.
constexpr int kTemporaryNameAttempts = 100;
constexpr mode_t kNewProfileMode = 0600;
constexpr mode_t kNewDirectoryMode = 0700;
constexpr mode_t kLockFileMode = 0644;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

std::string ProfileDirectory() {
  if (const char* directory = NonEmptyVariable(kDirectoryVariable)) return directory;
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (const char* config = NonEmptyVariable("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return config;
  }
  if (const char* home = NonEmptyVariable("HOME")) return std::string(home) + "/.config";
  return std::string();
}

// A profile that is a symbolic link must stay one, so the file replaced is
// the one the link leads to, in that file's own directory. A dangling link
// leads to the path a new profile is created at.
bool FollowLinks(std::string* path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (sys::Lstat(path->c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t length = sys::Readlink(path->c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    std::string next(target, static_cast<size_t>(length));
    if (next[0] != '/') next = DirectoryOf(*path) + "/" + next;
    *path = next;
  }
  return false;
}

bool EnsureDirectory(const std::string& directory) {
  return sys::Mkdir(directory.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST;
}

// Writers serialise on a lock file beside the profile, never on the profile
// itself: the profile is replaced by a rename at every save, so a lock on it
// would be a lock on a file that is about to vanish. flock is used rather
// than a classic fcntl lock because POSIX drops every fcntl lock a process
// holds on a file when any descriptor of that file is closed, and a host
// application may well open and close the same path; a flock belongs to our
// own open file description, which also makes it hold between threads of one
// process. The lock file stays in place: deleting it would let a late writer
// lock a file nobody else can see.
class WriterLock {
 public:
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  explicit WriterLock(const std::string& profile_path) {
    const std::string lock_path = profile_path + ".lock";
    // Opened for writing where we may: on NFS a flock is carried out as a
    // byte-range lock, and an exclusive one needs a descriptor open for
    // writing. Read-only still locks on a local file system, for a user who
    // may write the profile's directory but not another user's lock file.
    fd_ = sys::Open(lock_path.c_str(), O_RDWR | O_CREAT, kLockFileMode);
    if (fd_ < 0 && errno == EACCES) fd_ = sys::Open(lock_path.c_str(), O_RDONLY);
    if (fd_ >= 0 && !Wait()) Release();
  }
  ~WriterLock() { Release(); }
  bool held() const { return fd_ >= 0; }

 private:
  bool Wait() {
    for (int waited = 0;; waited += kLockPollMilliseconds) {
      if (sys::Flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK || waited >= kLockWaitMilliseconds) return false;
      if (sys::SleepMilliseconds(kLockPollMilliseconds) != 0) return false;
    }
  }
  void Release() {
    if (fd_ >= 0) sys::Close(fd_);  // closing our description releases the flock
    fd_ = -1;
  }
  int fd_ = -1;
};

// The profile's content, whether it exists and its mode. A missing file
// reads as empty; one that exists but cannot be read is a failure, which
// for a save means no save: replacing it would lose what it holds.
bool ReadExisting(const std::string& path, std::string* out_content, bool* out_exists,
                  mode_t* out_mode) {
  const int fd = sys::Open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    *out_exists = false;
    out_content->clear();
    return missing;
  }
  struct stat info {};
  const bool read = sys::Fstat(fd, &info) == 0 && sys::ReadAll(fd, out_content);
  sys::Close(fd);
  *out_exists = true;
  *out_mode = info.st_mode & 07777;
  return read;
}

int CreateTemporary(const std::string& path, std::string* out_temporary_path) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = DirectoryOf(path) + "/." + BaseNameOf(path) + ".";
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    *out_temporary_path = prefix + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = sys::Open(out_temporary_path->c_str(), O_WRONLY | O_CREAT | O_EXCL,
                             kNewProfileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Without a flush of the directory the new entry "might not exist after a
// reboot", and the profile would go back to its old content or vanish. Some
// file systems refuse fsync on a directory; the rename has happened by then,
// so that refusal does not make the save a failure.
void SyncDirectory(const std::string& directory) {
  const int fd = sys::Open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  sys::Fsync(fd);
  sys::Close(fd);
}

// The new content goes to a new file in the same directory, created
// exclusively, flushed to disk and renamed over the profile: readers, who
// take no lock, see the old file or the new one and never a torn one, and a
// crash at any point leaves one of the two whole.
bool ReplaceFile(const std::string& path, std::string_view content, bool keep_mode, mode_t mode) {
  std::string temporary_path;
  const int fd = CreateTemporary(path, &temporary_path);
  if (fd < 0) return false;
  bool written = (!keep_mode || sys::Fchmod(fd, mode) == 0) && sys::WriteAll(fd, content) &&
                 sys::Fsync(fd) == 0;
  written = (sys::Close(fd) == 0) && written;
  if (!written || sys::Rename(temporary_path.c_str(), path.c_str()) != 0) {
    sys::Unlink(temporary_path.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(path));
  return true;
}

}  // namespace

bool ProfilePath(const char* file_name, std::string* out_path) {
  if (file_name == nullptr || file_name[0] == '\0') return false;
  if (std::string_view(file_name).find('/') != std::string_view::npos) {
    *out_path = file_name;
    return true;
  }
  const std::string directory = ProfileDirectory();
  if (directory.empty()) return false;
  *out_path = directory + "/" + file_name;
  return true;
}

bool ReadProfile(const std::string& path, std::string* out_content) {
  bool exists = false;
  mode_t mode = 0;
  return ReadExisting(path, out_content, &exists, &mode);
}

bool UpdateProfile(const std::string& profile_path, const Edit& edit) {
  std::string path = profile_path;
  if (!FollowLinks(&path) || !EnsureDirectory(DirectoryOf(path))) return false;
  const WriterLock lock(path);
  if (!lock.held()) return false;

  std::string old_content;
  bool exists = false;
  mode_t mode = kNewProfileMode;
  if (!ReadExisting(path, &old_content, &exists, &mode)) return false;
  std::string new_content;
  if (!edit(old_content, &new_content)) return false;
  if (exists && new_content == old_content) return true;
  return ReplaceFile(path, new_content, exists, mode);
}

}  // namespace zdrel::profile_file
