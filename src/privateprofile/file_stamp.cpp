#include "privateprofile/file_stamp.h"

#include <cerrno>

#include "privateprofile/file_system.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/system_calls.h"

namespace zdrel::file_stamp {
namespace {

// The longest a file system's clock may lag the wall clock: file times come
// from a coarse clock that advances once a scheduler tick (up to 10 ms), so
// a change within that much of a read may not have moved the stamps yet.
constexpr int64_t kTimestampTickNs = 20 * 1000000LL;
// The step of the coarsest file times in use: FAT keeps modification times
// in 2 s steps; ext2, ext3, ext4 with small inodes, HFS+ and many network
// shares in whole seconds.
constexpr int64_t kCoarseTimeStepNs = 2 * 1000000000LL;
constexpr int64_t kNanosecondsPerSecond = 1000000000LL;

// How far a read must come after its file's last change for the stamp to
// prove the next change: a tick of the clock, and the step of the file's
// times where they are coarse. A file system that is not known to be coarse
// shows it by its stamps: times whose nanoseconds are all zero are whole
// seconds (a fine-grained time is that by chance once in a billion, and is
// then merely not kept).
int64_t ReuseMarginNs(const struct stat& info, const file_system::Facts& file_system) {
  const bool whole_seconds = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
  return kTimestampTickNs + (file_system.coarse_times || whole_seconds ? kCoarseTimeStepNs : 0);
}

}  // namespace

FileStamp StampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * kNanosecondsPerSecond + info.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * kNanosecondsPerSecond + info.st_ctim.tv_nsec;
  return stamp;
}

namespace {

// A profile that is a link, or that lstat could not look at: out of the
// steady read's way, which then stays small.
__attribute__((noinline, cold)) bool StampThroughLinks(const char* profile_path, FileStamp* out_stamp) {
  std::string path = profile_path;
  struct stat info {};
  bool exists = false;
  if (!profile_location::FollowLinks(&path, &info, &exists)) return false;
  *out_stamp = exists ? StampOf(info) : FileStamp();
  return true;
}

}  // namespace

// Hot: on the steady read, laid beside its other functions (profile_snapshot.h).
__attribute__((hot)) bool StampProfile(const char* profile_path, FileStamp* out_stamp) {
  // Filled by a successful lstat, and read only then.
  struct stat info;
  // The common case, a profile that is no link, takes one lstat and no copy
  // of the path.
  const int result = system_calls::Lstat(profile_path, &info);
  if (result == 0 && !S_ISLNK(info.st_mode)) {
    *out_stamp = StampOf(info);
    return true;
  }
  if (result != 0 && errno == ENOENT) {
    *out_stamp = FileStamp();
    return true;
  }
  return StampThroughLinks(profile_path, out_stamp);
}

bool StampProfile(const std::string& profile_path, FileStamp* out_stamp) {
  return StampProfile(profile_path.c_str(), out_stamp);
}

ReadFacts FactsOfRead(const file_system::Facts& file_system, const struct stat& info, int64_t read_started_ns) {
  ReadFacts facts;
  facts.stamp = StampOf(info);
  const int64_t margin = ReuseMarginNs(info, file_system);
  facts.reusable = !file_system.stat_may_be_stale && facts.stamp.modified_ns + margin < read_started_ns &&
                   facts.stamp.changed_ns + margin < read_started_ns;
  return facts;
}

ReadFacts FactsOfMissingFile() {
  ReadFacts facts;
  facts.reusable = true;
  return facts;
}

}  // namespace zdrel::file_stamp
