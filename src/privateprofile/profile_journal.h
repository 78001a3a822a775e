// The rollback journal on disk, natively: common/rollback_journal.h says
// what it is for and what it holds. Every function here runs under the
// profile's lock, on the lock file's descriptor (lock_fd) and, for a write
// in place, a descriptor of the profile open for writing.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_JOURNAL_H
#define ZDREL_PRIVATEPROFILE_PROFILE_JOURNAL_H

#include <string>
#include <string_view>

namespace zdrel::profile_journal {

enum class Found {
  kNone,     // the lock file is empty: no write was cut short
  kOld,      // a whole journal: its old content is what the profile holds
  kTorn,     // a journal whose writer died before it touched the profile
  kFailed,   // the lock file could not be read: nothing can be told
};

// The journal in the lock file, and with kOld its old content.
Found FindJournal(int lock_fd, std::string* out_old_content);

// Puts a hot journal's old content back into the profile at profile_path
// (links resolved) and empties the journal; a torn journal is emptied. True
// when no journal is left; the failure is noted.
bool RollBack(int lock_fd, const std::string& profile_path);

// The profile's old content into the journal, flushed: after this the
// profile may be written in place.
bool Begin(int lock_fd, std::string_view old_content);

// The journal emptied and flushed: the write in place is made.
bool Clear(int lock_fd);

// content written over the open file from its start, the rest cut off,
// flushed; the modification time is set to modified_ns.
bool WriteInPlace(int fd, std::string_view content, int64_t modified_ns);

}  // namespace zdrel::profile_journal

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_JOURNAL_H
