// The read of a profile: under the shared lock where a writer may be
// rewriting it in place, fresh on a network file system, and the journal's
// old bytes where a writer died in the middle of a write in place.
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "privateprofile/failure_record.h"
#include "privateprofile/file_rights.h"
#include "privateprofile/file_stamp.h"
#include "privateprofile/file_system.h"
#include "privateprofile/open_profile.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/profile_journal.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/profile_lock.h"
#include "privateprofile/system_calls.h"

namespace zdrel::profile_file {
namespace {

using failure_record::NoteSystemError;
using failure_record::Step;
using file_rights::OwnershipOf;
using file_stamp::ReadFacts;
using profile_location::DirectoryOf;
using profile_location::FollowLinks;
using profile_lock::ProfileLock;


// A read on a network file system starts again, its directory listed first,
// where the name led to a file another machine had replaced: twice is
// plenty, since each listing brings the names up to date.
constexpr int kFreshReadAttempts = 3;

enum class ReadResult { kRead, kFailed, kStale };

ReadResult StaleOr(ReadResult otherwise) { return errno == ESTALE ? ReadResult::kStale : otherwise; }

// A listing of the directory makes a network or user-space client fetch its
// names afresh, instead of answering a lookup of the profile from what it
// learnt before another machine replaced it. Nothing fails for it.
void ListDirectoryOf(const std::string& path) {
  const OpenDirectory directory(DirectoryOf(path));
  std::vector<std::string> names;
  if (directory.fd() >= 0) system_calls::ListDirectory(directory.fd(), &names);
}

ReadResult ReadOnce(const std::string& profile_path, bool list_first, std::string* out_content,
                    ReadFacts* out_facts) {
  out_content->clear();
  std::string path = profile_path;
  struct stat info {};
  bool exists = false;
  if (!FollowLinks(&path, &info, &exists)) return StaleOr(ReadResult::kFailed);
  // A reader waits for a writer that may be rewriting the file in place (a
  // Windows program under Wine does); a profile that does not exist has no
  // such writer yet.
  std::optional<ProfileLock> lock;
  if (exists && S_ISREG(info.st_mode)) {
    lock.emplace(path, OwnershipOf(info), profile_lock::Mode::kShared);
    if (!lock->held() && !lock->unavailable()) return ReadResult::kFailed;
  }
  // Where this process has met the profile's file system before, a network
  // one is listed before the open; else the fstatfs after it tells.
  file_system::Facts known;
  bool listed = list_first || (exists && file_system::Known(info.st_dev, &known) && known.stat_may_be_stale);
  if (listed) ListDirectoryOf(path);
  OpenProfile profile;
  if (!profile.Read(path)) return StaleOr(ReadResult::kFailed);
  if (profile.exists() && profile.LearnFileSystem().stat_may_be_stale && !listed) {
    ListDirectoryOf(path);
    listed = true;
    if (!profile.Read(path)) return StaleOr(ReadResult::kFailed);
    if (profile.exists()) profile.LearnFileSystem();
  }
  // Seen a moment ago and gone at the open: on a network file system, a
  // name its client still took for the file another machine replaced.
  if (exists && !profile.exists()) return ReadResult::kStale;
  // A hot journal holds what the profile held before a writer died in the
  // middle of writing it in place; the profile is put back by the next
  // writer, and until then the journal is what the profile says.
  std::string old_content;
  const profile_journal::Found journal =
      lock && lock->held() ? profile_journal::FindJournal(lock->fd(), &old_content) : profile_journal::Found::kNone;
  if (journal == profile_journal::Found::kFailed) {
    NoteSystemError(Step::kJournal, profile_lock::LockFilePath(path));
    return ReadResult::kFailed;
  }
  if (out_facts != nullptr) *out_facts = profile.facts();
  *out_content = journal == profile_journal::Found::kOld ? std::move(old_content) : profile.TakeContent();
  return ReadResult::kRead;
}

}  // namespace

// A set-user-ID or set-group-ID program reaches its profile, which lies in
// the home of whoever ran it, with that user's rights alone: the user owns
// every name on the way and may have linked the profile to a file only the
// program's owner may write. A file this process makes there is then the
// user's too.
bool ReadProfile(const std::string& profile_path, std::string* out_content, ReadFacts* out_facts) {
  const system_calls::RealUserFileRights rights(profile_location::InSecureExecution());
  for (int attempt = 1;; ++attempt) {
    const ReadResult result = ReadOnce(profile_path, attempt > 1, out_content, out_facts);
    if (result == ReadResult::kRead) return true;
    if (result == ReadResult::kFailed) return false;
    if (attempt == kFreshReadAttempts && errno == ESTALE) return false;
    if (attempt == kFreshReadAttempts) {
      // Still missing after two listings: gone indeed, and read as missing.
      if (out_facts != nullptr) *out_facts = file_stamp::FactsOfMissingFile();
      return true;
    }
  }
}

}  // namespace zdrel::profile_file
