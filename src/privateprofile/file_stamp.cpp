#include "privateprofile/file_stamp.h"

#include <cerrno>

#include "privateprofile/profile_location.h"
#include "privateprofile/system_calls.h"

namespace zdrel::file_stamp {
namespace {

// The longest a file system's clock may lag the wall clock: file times come
// from a coarse clock that advances once a scheduler tick (up to 10 ms), so
// a change within that much of a read may not have moved the stamps yet.
constexpr int64_t kTimestampTickNs = 20 * 1000000LL;

}  // namespace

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
  if (!profile_location::FollowLinks(&path, &info, &exists)) return false;
  *out_stamp = exists ? StampOf(info) : FileStamp();
  return true;
}

ReadFacts FactsOfRead(int fd, const struct stat& info, int64_t read_started_ns) {
  ReadFacts facts;
  facts.stamp = StampOf(info);
  facts.reusable = facts.stamp.modified_ns + kTimestampTickNs < read_started_ns &&
                   facts.stamp.changed_ns + kTimestampTickNs < read_started_ns && !StatMayBeStale(fd);
  return facts;
}

ReadFacts FactsOfMissingFile() {
  ReadFacts facts;
  facts.reusable = true;
  return facts;
}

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

// A file system that kept a coarser time than we set (whole seconds, say)
// gives no such proof: its saves are read again, like anyone's.
ReadFacts FactsOfOwnSave(const struct stat& ours, int64_t set_modified_ns, const struct stat& at_path,
                         bool stat_may_be_stale) {
  ReadFacts facts;
  if (!stat_may_be_stale && StampOf(ours).modified_ns == set_modified_ns && at_path.st_ino == ours.st_ino &&
      at_path.st_dev == ours.st_dev && StampOf(at_path).modified_ns == set_modified_ns) {
    facts.stamp = StampOf(at_path);
    facts.reusable = true;
  }
  return facts;
}

}  // namespace zdrel::file_stamp
