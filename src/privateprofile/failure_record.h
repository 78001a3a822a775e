// Why the last call of this thread that failed in this layer failed: the
// file it was at, what it was doing there, and the system's error or the
// rule that refused it.
//
// The private-profile calls answer only 0 or 1, as Windows' do, and the
// thirteen functions above them no more than that; a person looking after a
// profile needs the reason, and the tool alone shows it. So the reason is
// noted here where the failure happens, and nothing else reads it: the
// record is never cleared by the layer (a call that succeeds costs nothing
// for it), so a reader clears it before the calls it wants explained, and
// finds it empty when no failure was noted since. Noting never throws and
// never fails a call: a path that cannot be copied is left empty.
#ifndef ZDREL_PRIVATEPROFILE_FAILURE_RECORD_H
#define ZDREL_PRIVATEPROFILE_FAILURE_RECORD_H

#include <string>

namespace zdrel::failure_record {

// The rule or the system refused.
enum class Kind {
  kNone,
  kSystem,     // the system's error (error holds its errno)
  kLinkRule,   // a link in a sticky shared directory owned by neither the caller nor the directory's owner
  kSizeLimit,  // the profile is, or would become, larger than the layer reads
  kLockBusy,   // another holds the lock past the wait a call allows
  kNoLocation, // no directory for a bare profile name: no variable, no home in the password database
  kLocksStayLocal, // the file system's locks reach no other machine (sshfs): a write there is refused
};

// What the layer was doing at path when it failed.
enum class Step {
  kNone,
  kLookAt,         // lstat, fstat
  kFollowLink,     // readlink, or too many links
  kFindDirectory,  // the directory a dangling link points into
  kMakeDirectory,
  kTakeLock,       // opening, making or locking the lock file
  kRead,
  kWrite,          // the profile may not be written, or would pass the size limit
  kWriteNewCopy,   // filling or flushing the new copy, in the profile's directory
  kCreateFile,     // the new copy, in the profile's directory
  kRename,
  kJournal,        // the rollback journal in the lock file, or the profile written in place under it
};

struct Failure {
  Kind kind = Kind::kNone;
  Step step = Step::kNone;
  std::string path;
  int error = 0;  // errno for kSystem, else 0
};

void Note(Kind kind, Step step, const std::string& path, int error = 0) noexcept;
// The system's error, from errno as it stands.
void NoteSystemError(Step step, const std::string& path) noexcept;

// The reader's side: forget what was noted, and what was noted since.
void Clear() noexcept;
const Failure& Last() noexcept;

}  // namespace zdrel::failure_record

#endif  // ZDREL_PRIVATEPROFILE_FAILURE_RECORD_H
