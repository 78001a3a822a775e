// What proves a version of the profile current without reading it: the
// rule of the kept parse, in one place.
//
// A version read from the file may be taken again while the file's stamp
// (device, inode, size, modification and change times) stays the same. That
// is only sound when every change the file could undergo after the read
// moves the stamp, and three things can defeat it:
// - time resolution: file times come from a coarse clock, and a file system
//   may keep them coarser still (whole seconds on ext4 with small inodes and
//   on older volumes, 2 s on FAT). Two changes within one step of those
//   times leave the same stamp, so a version read within a step of its
//   file's last change is not kept (git's "racily clean" files). The step is
//   found out, not assumed: a file system known to be coarse, or a stamp
//   whose times have no nanoseconds, counts as coarse;
// - stale attributes: on network and user-space file systems stat may answer
//   from a cache of another machine's or process's attributes, so nothing
//   read there is kept at all (close-to-open consistency);
// - our own save: a writer does not keep what it saved. Its rename stamps
//   the file's change time with the clock's current tick, and an edit in
//   place within that tick, with the modification time put back, would
//   leave the whole stamp as the save left it; only a read can tell, so the
//   next call reads the file like any reader.
//
// A shared mapping is beyond any stamp: a program that changes the profile
// through mmap moves no time until the kernel writes the pages back (on
// tmpfs never), and such a change is not seen until the file changes
// otherwise. Editors and our writers write; they do not map.
#ifndef ZDREL_PRIVATEPROFILE_FILE_STAMP_H
#define ZDREL_PRIVATEPROFILE_FILE_STAMP_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "privateprofile/file_system.h"

namespace zdrel::file_stamp {

// What tells one version of a profile file from another without reading
// it: the file's identity and change stamps, in nanoseconds. A missing file
// has a stamp too (exists false), so that its appearance is seen.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& info);

// The stamp of the file a profile path leads to, from one lstat (links
// followed as a read follows them). False when it cannot be found out.
bool StampProfile(const std::string& path, FileStamp* out_stamp);
bool StampProfile(const char* path, FileStamp* out_stamp);

// What a read learnt besides the content: the stamp of what it read, and
// whether a later read may take that content again when the stamp is the
// same.
struct ReadFacts {
  FileStamp stamp;
  bool reusable = false;
};

// The facts of a read of a file whose fstat is info, on a file system with
// file_system's facts, begun at read_started_ns on the wall clock.
ReadFacts FactsOfRead(const file_system::Facts& file_system, const struct stat& info, int64_t read_started_ns);
// The facts of a missing file: its appearance will change the stamp.
ReadFacts FactsOfMissingFile();


}  // namespace zdrel::file_stamp

#endif  // ZDREL_PRIVATEPROFILE_FILE_STAMP_H
