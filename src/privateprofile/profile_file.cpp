#include "privateprofile/profile_file.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "privateprofile/file_rights.h"
#include "privateprofile/system_calls.h"
#include "privateprofile/writer_lock.h"

namespace zdrel::profile_file {
namespace {

using file_rights::GiveOwnership;
using file_rights::kNewProfileMode;
using file_rights::Ownership;
using file_rights::OwnershipOf;
using writer_lock::ProfileLock;

// Links followed before a profile path is taken to be a loop (as ELOOP).
constexpr int kMaxLinkHops = 40;
// Attempts at a fresh temporary name before a save gives up.
constexpr int kTemporaryNameAttempts = 100;
constexpr size_t kTemporaryRandomLength = 12;  // 62^12: no name another user can guess
constexpr mode_t kNewDirectoryMode = 0700;
constexpr const char* kTemporarySuffix = ".tmp";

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

// The variables that say where the profile lies, read in one pass over the
// environment: a desktop usually sets only HOME, and a lookup of each name
// in turn would walk the whole environment three times a call. As with
// secure_getenv, a program in secure-execution mode (set-user-ID,
// set-group-ID, file capabilities: the kernel's AT_SECURE) reads none of
// them, since its environment belongs to whoever ran it, who must not
// choose where the program writes. The first definition of a name is its
// value, as getenv has it; an empty one counts as none.
struct LocationVariables {
  std::string_view own;          // kDirectoryVariable
  std::string_view config_home;  // XDG_CONFIG_HOME
  std::string_view home;         // HOME
};

void NoteDefinition(const char* entry, std::string_view name, bool* seen, std::string_view* out_value) {
  if (*seen || std::strncmp(entry, name.data(), name.size()) != 0 || entry[name.size()] != '=') return;
  *seen = true;
  *out_value = entry + name.size() + 1;
}

LocationVariables ReadLocationVariables() {
  static const bool secure_execution = ::getauxval(AT_SECURE) != 0;
  LocationVariables found;
  if (secure_execution || environ == nullptr) return found;
  bool seen_own = false;
  bool seen_config_home = false;
  bool seen_home = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    switch ((*entry)[0]) {
      case 'Z':
        NoteDefinition(*entry, kDirectoryVariable, &seen_own, &found.own);
        break;
      case 'X':
        NoteDefinition(*entry, "XDG_CONFIG_HOME", &seen_config_home, &found.config_home);
        break;
      case 'H':
        NoteDefinition(*entry, "HOME", &seen_home, &found.home);
        break;
      default:
        break;
    }
  }
  return found;
}

// Appends parts to *out_path with one growth at most: a string kept
// between calls then takes no allocation.
void AppendParts(std::string* out_path, std::initializer_list<std::string_view> parts) {
  size_t length = out_path->size();
  for (const std::string_view part : parts) length += part.size();
  out_path->reserve(length);
  for (const std::string_view part : parts) out_path->append(part.data(), part.size());
}

// Appends the profile directory and file_name to *out_path; false when no
// directory can be found.
bool AppendProfileDirectoryAndName(const char* file_name, std::string* out_path) {
  const LocationVariables variables = ReadLocationVariables();
  if (!variables.own.empty()) {
    AppendParts(out_path, {variables.own, "/", file_name});
    return true;
  }
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (!variables.config_home.empty() && variables.config_home[0] == '/') {
    AppendParts(out_path, {variables.config_home, "/", file_name});
    return true;
  }
  if (!variables.home.empty()) {
    AppendParts(out_path, {variables.home, "/.config/", file_name});
    return true;
  }
  std::string home;
  if (!sys::RealUserHome(&home) || home.empty()) return false;
  AppendParts(out_path, {home, "/.config/", file_name});
  return true;
}

// The kernel's rule for links in shared directories (protected_symlinks),
// kept whatever the machine's setting, since we resolve links ourselves: in
// a sticky directory that everyone may write, a link is followed only when
// it belongs to the caller or to the directory's owner. Otherwise any user
// could plant a link there and have another user's write (root's, say)
// replace the file it names.
bool MayFollowLink(const std::string& link_path, const struct stat& link_info) {
  struct stat directory {};
  if (sys::Lstat((DirectoryOf(link_path) + "/.").c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) && (directory.st_mode & S_IWOTH);
  if (!shared) return true;
  if (link_info.st_uid == ::geteuid() || link_info.st_uid == directory.st_uid) return true;
  errno = EACCES;
  return false;
}

// A profile that is a symbolic link must stay one, so the file replaced is
// the one the link leads to, in that file's own directory. A dangling link
// leads to the path a new profile is created at.
bool FollowLinks(std::string* path, struct stat* out_info = nullptr, bool* out_exists = nullptr) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (sys::Lstat(path->c_str(), &info) != 0) {
      if (out_exists != nullptr) *out_exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (out_info != nullptr) *out_info = info;
      if (out_exists != nullptr) *out_exists = true;
      return true;
    }
    if (!MayFollowLink(*path, info)) return false;
    char target[PATH_MAX];
    const ssize_t length = sys::Readlink(path->c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    std::string next(target, static_cast<size_t>(length));
    if (next[0] != '/') next = DirectoryOf(*path) + "/" + next;
    *path = next;
  }
  errno = ELOOP;
  return false;
}

bool EnsureDirectory(const std::string& directory) {
  return sys::Mkdir(directory.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST;
}

FileStamp StampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

// The longest a file system's clock may lag the wall clock: file times come
// from a coarse clock that advances once a scheduler tick (up to 10 ms), so
// a change within that much of a read may not have moved the stamps yet.
constexpr int64_t kTimestampTickNs = 20 * 1000000LL;

// File systems whose stat may answer from a cache of another machine's or
// process's attributes: NFS, SMB/CIFS, FUSE, 9P, Ceph, AFS.
bool StatMayBeStale(int fd) {
  long type = 0;
  if (sys::FileSystemType(fd, &type) != 0) return true;
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969ul:      // NFS
    case 0x517Bul:      // SMB
    case 0xFE534D42ul:  // SMB2
    case 0xFF534D42ul:  // CIFS
    case 0x65735546ul:  // FUSE
    case 0x01021997ul:  // 9P
    case 0x00C36400ul:  // Ceph
    case 0x5346414Ful:  // AFS
      return true;
    default:
      return false;
  }
}

// An open profile: refused unless it is a regular file within the size
// limit. It is opened without blocking, so that a FIFO or a device at the
// profile's name is refused at once instead of hanging the host.
class OpenProfile {
 public:
  OpenProfile(const OpenProfile&) = delete;
  OpenProfile& operator=(const OpenProfile&) = delete;
  OpenProfile() = default;
  ~OpenProfile() {
    if (fd_ >= 0) sys::Close(fd_);
  }
  // Reads the file at a path whose links are already resolved. A missing
  // file is no failure: it reads as empty, and exists() is false.
  bool Read(const std::string& path) {
    read_started_ns_ = sys::WallClockNanoseconds();
    fd_ = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) return errno == ENOENT;
    if (sys::Fstat(fd_, &info_) != 0) return false;
    if (!S_ISREG(info_.st_mode)) {
      errno = EINVAL;
      return false;
    }
    if (static_cast<size_t>(info_.st_size) > kMaxProfileSize) {
      errno = EFBIG;
      return false;
    }
    content_.reserve(static_cast<size_t>(info_.st_size));
    return sys::ReadAll(fd_, &content_, kMaxProfileSize);
  }
  bool exists() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  ReadFacts facts() const {
    ReadFacts facts;
    if (!exists()) {
      facts.reusable = true;  // its appearance changes the stamp
      return facts;
    }
    facts.stamp = StampOf(info_);
    facts.reusable = facts.stamp.modified_ns + kTimestampTickNs < read_started_ns_ &&
                     facts.stamp.changed_ns + kTimestampTickNs < read_started_ns_ && !StatMayBeStale(fd_);
    return facts;
  }
  int64_t modified_ns() const { return exists() ? StampOf(info_).modified_ns : 0; }
  const std::string& content() const { return content_; }
  std::string TakeContent() { return std::move(content_); }
  Ownership ownership() const { return exists() ? OwnershipOf(info_) : Ownership(); }

 private:
  int fd_ = -1;
  struct stat info_ {};
  std::string content_;
  int64_t read_started_ns_ = 0;
};

std::string TemporaryPrefix(const std::string& path) {
  return DirectoryOf(path) + "/." + BaseNameOf(path) + ".";
}

bool IsTemporaryName(const std::string& name, const std::string& base_name) {
  const std::string prefix = "." + base_name + ".";
  const size_t suffix_length = std::char_traits<char>::length(kTemporarySuffix);
  return name.size() > prefix.size() + suffix_length && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix_length, suffix_length, kTemporarySuffix) == 0;
}

// A writer killed in the middle of a save leaves its temporary file, a full
// copy of the profile, behind. Every temporary of this profile belongs to
// the writer that holds the lock, so while we hold it, any other is stale.
// This is housekeeping: a name we may not remove is left, and a failure
// here never fails the save.
void RemoveStaleTemporaries(const std::string& path) {
  std::vector<std::string> names;
  if (!sys::ListDirectory(DirectoryOf(path).c_str(), &names)) return;
  const std::string base_name = BaseNameOf(path);
  for (const std::string& name : names) {
    if (IsTemporaryName(name, base_name)) sys::Unlink((DirectoryOf(path) + "/" + name).c_str());
  }
}

// A new file in the profile's directory, created exclusively under a name
// nobody can predict, so that names another user creates beforehand can
// neither make the save fail nor be written through.
int CreateTemporary(const std::string& path, std::string* out_temporary_path) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    unsigned char random[kTemporaryRandomLength];
    if (!sys::RandomBytes(random, sizeof random)) return -1;
    std::string name = TemporaryPrefix(path);
    for (unsigned char byte : random) name.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    *out_temporary_path = name + kTemporarySuffix;
    const int fd = sys::Open(out_temporary_path->c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kNewProfileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Errors that mean the caller may not copy an attribute (or the file system
// keeps none), which leaves it behind rather than failing the save.
bool MayNotCopyAttribute(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == ENODATA;
}

// Extended attributes, POSIX ACLs among them (system.posix_acl_access), go
// with the content to the new file where the caller may copy them.
bool CopyAttributes(int from_fd, int to_fd) {
  std::vector<std::string> names;
  if (!sys::ListAttributes(from_fd, &names)) return MayNotCopyAttribute(errno);
  for (const std::string& name : names) {
    std::string value;
    if (!sys::GetAttribute(from_fd, name, &value)) {
      if (MayNotCopyAttribute(errno)) continue;
      return false;
    }
    if (sys::SetAttribute(to_fd, name, value) != 0 && !MayNotCopyAttribute(errno)) return false;
  }
  return true;
}

// Without a flush of the directory the new entry "might not exist after a
// reboot", and the profile would go back to its old content or vanish. Some
// file systems refuse fsync on a directory; the rename has happened by then,
// so that refusal does not make the save a failure. Whether the directory's
// file system keeps stat honest is learnt on the way.
void SyncDirectory(const std::string& directory, bool* out_stat_may_be_stale) {
  *out_stat_may_be_stale = true;
  const int fd = sys::Open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  sys::Fsync(fd);
  *out_stat_may_be_stale = StatMayBeStale(fd);
  sys::Close(fd);
}

// Owner, group, mode and attributes first, then the content, flushed: the
// file is complete in every respect before the rename makes it the profile.
//
// The new file's modification time is set strictly past the old one's, so
// that a reader's stamp check sees the change even when the new file reuses
// the old inode number and size within one tick of the clock.
bool FillTemporary(int fd, const OpenProfile& old_profile, std::string_view content,
                   int64_t* out_modified_ns) {
  if (old_profile.exists()) {
    const Ownership ownership = old_profile.ownership();
    if (!GiveOwnership(fd, ownership) || sys::Fchmod(fd, ownership.mode) != 0) return false;
    if (!CopyAttributes(old_profile.fd(), fd)) return false;
  }
  if (!sys::WriteAll(fd, content)) return false;
  if (old_profile.exists()) {
    const int64_t modified_ns = std::max(sys::WallClockNanoseconds(), old_profile.modified_ns() + 1);
    const timespec times[2] = {{0, UTIME_OMIT}, {modified_ns / 1000000000, modified_ns % 1000000000}};
    if (sys::Futimens(fd, times) != 0) return false;
    *out_modified_ns = modified_ns;
  }
  return sys::Fsync(fd) == 0;
}

// The new content goes to a new file in the same directory, flushed to disk
// and renamed over the profile: readers, who take no lock, see the old file
// or the new one and never a torn one, and a crash at any point leaves one
// of the two whole.
//
// What was saved may be kept as the parsed profile: the file at the path is
// ours when it has our inode and the modification time we set, a fine-grained
// time that no other change (stamped by the file system's coarse clock, or
// with a time of its own) would give it again.
bool ReplaceFile(const std::string& path, const OpenProfile& old_profile, std::string_view content,
                 ReadFacts* out_facts) {
  std::string temporary_path;
  const int fd = CreateTemporary(path, &temporary_path);
  if (fd < 0) return false;
  struct stat ours {};
  int64_t modified_ns = -1;
  bool written = FillTemporary(fd, old_profile, content, &modified_ns) && sys::Fstat(fd, &ours) == 0;
  written = (sys::Close(fd) == 0) && written;
  if (!written || sys::Rename(temporary_path.c_str(), path.c_str()) != 0) {
    sys::Unlink(temporary_path.c_str());
    return false;
  }
  bool stat_may_be_stale = true;
  SyncDirectory(DirectoryOf(path), &stat_may_be_stale);
  struct stat now {};
  // A file system that kept a coarser time than we set (whole seconds, say)
  // gives no such guarantee: its saves are read again, like anyone's.
  if (!stat_may_be_stale && StampOf(ours).modified_ns == modified_ns &&
      sys::Lstat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev &&
      StampOf(now).modified_ns == modified_ns) {
    out_facts->stamp = StampOf(now);
    out_facts->reusable = true;
  }
  return true;
}

}  // namespace

bool ProfilePath(const char* file_name, std::string* out_path) {
  out_path->clear();
  if (file_name == nullptr || file_name[0] == '\0') return false;
  if (std::strchr(file_name, '/') != nullptr) {
    out_path->append(file_name);
    return true;
  }
  if (!AppendProfileDirectoryAndName(file_name, out_path)) {
    out_path->clear();
    return false;
  }
  return true;
}

bool StampProfile(const std::string& profile_path, FileStamp* out_stamp) {
  struct stat info {};
  // The common case, a profile that is no link, takes one lstat and no copy
  // of the path.
  const int result = sys::Lstat(profile_path.c_str(), &info);
  if (result == 0 && !S_ISLNK(info.st_mode)) {
    *out_stamp = StampOf(info);
    return true;
  }
  if (result != 0 && errno == ENOENT) {
    *out_stamp = FileStamp();
    return true;
  }
  std::string path = profile_path;
  bool exists = false;
  if (!FollowLinks(&path, &info, &exists)) return false;
  *out_stamp = exists ? StampOf(info) : FileStamp();
  return true;
}

bool ReadProfile(const std::string& profile_path, std::string* out_content, ReadFacts* out_facts) {
  out_content->clear();
  std::string path = profile_path;
  struct stat info {};
  bool exists = false;
  if (!FollowLinks(&path, &info, &exists)) return false;
  // A reader waits for a writer that may be rewriting the file in place (a
  // Windows program under Wine does); a profile that does not exist has no
  // such writer yet.
  std::optional<ProfileLock> lock;
  if (exists && S_ISREG(info.st_mode)) {
    lock.emplace(path, OwnershipOf(info), writer_lock::Mode::kShared);
    if (!lock->held() && !lock->unavailable()) return false;
  }
  OpenProfile profile;
  if (!profile.Read(path)) return false;
  if (out_facts != nullptr) *out_facts = profile.facts();
  *out_content = profile.TakeContent();
  return true;
}

bool UpdateProfile(const std::string& profile_path, const Edit& edit, std::string* out_saved,
                   ReadFacts* out_saved_facts) {
  std::string path = profile_path;
  struct stat info {};
  bool exists = false;
  if (!FollowLinks(&path, &info, &exists) || !EnsureDirectory(DirectoryOf(path))) return false;
  // A new lock file takes the profile's owner, group and mode; a missing
  // profile (or one that is no regular file, which the read below refuses)
  // has none of its own.
  const ProfileLock lock(path, exists && S_ISREG(info.st_mode) ? OwnershipOf(info) : Ownership(),
                         writer_lock::Mode::kExclusive);
  if (!lock.held()) return false;

  OpenProfile old_profile;
  if (!old_profile.Read(path)) return false;
  // As with Windows' service, a profile its owner made read-only (or that
  // this caller may not write for any reason) is not rewritten: the rename
  // would pass over the file's own permission, which only the directory's
  // is checked against.
  if (old_profile.exists() && sys::AccessForWriting(path.c_str()) != 0) return false;
  RemoveStaleTemporaries(path);

  std::string new_content;
  if (!edit(old_profile.content(), &new_content)) return false;
  ReadFacts saved_facts;
  if (old_profile.exists() && new_content == old_profile.content()) {
    saved_facts = old_profile.facts();
  } else if (!ReplaceFile(path, old_profile, new_content, &saved_facts)) {
    return false;
  }
  if (out_saved != nullptr && out_saved_facts != nullptr && saved_facts.reusable) {
    *out_saved = std::move(new_content);
    *out_saved_facts = saved_facts;
  }
  return true;
}

}  // namespace zdrel::profile_file
