#include "failures.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "common/profile_sharing.h"
#include "platform.h"
#include "profile_access.h"

namespace zdrel::tool {
namespace {

using failure_record::Kind;
using failure_record::Step;

static_assert(platform::kMaxProfileSize == size_t{64} << 20, "the messages below name the limit");
static_assert(profile_sharing::kLockWaitMilliseconds == 5000, "the messages below name the wait");

// What the layer was doing, as the start of the line.
std::string Doing(Step step, const std::string& path) {
  switch (step) {
    case Step::kNone: return "cannot reach " + path;
    case Step::kLookAt: return "cannot look at " + path;
    case Step::kFollowLink: return "cannot follow the link " + path;
    case Step::kFindDirectory: return "cannot find the directory " + path + ", where the profile's link leads";
    case Step::kMakeDirectory: return "cannot make the directory " + path;
    case Step::kTakeLock: return "cannot take the lock file " + path;
    case Step::kRead: return "cannot read " + path;
    case Step::kWrite: return "cannot write " + path;
    case Step::kWriteNewCopy: return "cannot write the profile's new copy in " + path;
    case Step::kCreateFile: return "cannot create the profile's new copy in " + path;
    case Step::kRename: return "cannot put the new copy in place of " + path;
    case Step::kJournal: return "cannot write " + path + " in place under its rollback journal";
  }
  return "cannot reach " + path;
}

// For a profile the environment placed: what placed it, and a variable
// that was passed over, so that a wrong place can be told from a wrong
// file. Empty for a profile an option named.
std::string PlacedBy(const Request& request) {
  // The tool's own variable is set on purpose, and says where it points.
  return DirectoryNamedByUser(request) ? "" : platform::PlacementNote(request.chosen_by);
}

// Notes in one pair of parentheses after the message.
std::string Notes(std::initializer_list<std::string> notes) {
  std::string joined;
  for (const std::string& note : notes) {
    // Empty notes are skipped, so callers pass whatever they have: "" and "a" give " (a)", "a" and
    // "b" give " (a; b)", and nothing but empty notes gives "".
    if (!note.empty()) joined += (joined.empty() ? "" : "; ") + note;
  }
  return joined.empty() ? "" : " (" + joined + ")";
}

// Works on the text alone, so the file need not exist and links are not resolved: "/a/./b/../c"
// becomes "/a/c".
std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// The failures of sharing the profile: a lock held too long, locks that
// stay on one machine, no place for the profile at all.
Error ToldOfSharing(const failure_record::Failure& failure, Error error, std::string* out_note) {
  switch (failure.kind) {
    case Kind::kLockBusy:
      error.kind = "lock-busy";
      error.reason = "another program has held the lock for more than the 5 s a call waits";
      error.message = Doing(failure.step, error.path) + ": " + error.reason;
      *out_note = "a writer that is stuck, or a lock taken by hand";
      break;
    case Kind::kLocksStayLocal:
      error.kind = "locks-stay-local";
      error.reason = "this file system's locks do not reach the other machines that share it (sshfs, or NFS "
                     "mounted nolock), so writers on two machines could each lose the other's writes";
      error.message = "not written: " + error.reason + "; " + error.path;
      *out_note = "mount it with locks that reach the server (NFS with its lock manager, GlusterFS), or keep "
                  "the profile on a local disk";
      break;
    default:  // kNoLocation
      error.kind = "no-location";
      error.reason = "ZDREL_PROFILE_DIR, XDG_CONFIG_HOME and HOME are not set, and the password database has no home";
      error.message = "no profile directory is known: " + error.reason;
      break;
  }
  return error;
}

// A failure the file layer noted, as the tool tells it, and a note on
// the file when there is one to add.
Error Told(const failure_record::Failure& failure, std::string* out_note) {
  Error error;
  error.path = Normal(failure.path);
  switch (failure.kind) {
    case Kind::kSystem:
      error.kind = "system";
      error.reason = std::strerror(failure.error);
      error.errno_name = platform::ErrorName(failure.error);
      error.message = Doing(failure.step, error.path) + ": " + error.reason;
      if (failure.error == EACCES || failure.error == EPERM) *out_note = platform::RightsOf(error.path);
      break;
    case Kind::kLinkRule:
      error.kind = "link-rule";
      error.reason = "a link in a directory anyone may write (sticky) is followed only when it belongs to you or "
                     "to the directory's owner";
      error.message = Doing(failure.step, error.path) + ": " + error.reason;
      *out_note = platform::RightsOf(error.path);
      break;
    case Kind::kSizeLimit:
      error.kind = "size-limit";
      error.reason = "a profile holds at most 64 MiB";
      error.message = Doing(failure.step, error.path) + (failure.step == Step::kWrite
                                                              ? ": it would be larger than the 64 MiB a profile may hold"
                                                              : ": it is larger than the 64 MiB a profile may hold");
      break;
    default:
      return ToldOfSharing(failure, error, out_note);
  }
  return error;
}

}  // namespace

Result Failed(int status, std::string kind, std::string message, std::string path, std::string reason) {
  Result result;
  result.status = status;
  // The fields are filled by position and the arguments are all strings, so two of them swapped
  // would still compile.
  result.error = Error{std::move(kind), std::move(message), std::move(path), std::move(reason), ""};
  return result;
}

Result UsageFailure(std::string message) { return Failed(kUsageError, "usage", std::move(message)); }

void ForgetLibraryFailure() { platform::ForgetFailure(); }

std::string WhereNothingIs(const Request& request) {
  if (platform::Exists(request.profile)) return "";
  return ": there is no profile at " + Normal(request.profile) + Notes({PlacedBy(request)});
}

Result NoDirectoryFailure(const Request& request) {
  const std::string directory = Normal(platform::DirectoryOf(request.profile));
  const int problem = request.directory_problem;
  const std::string reason = std::strerror(problem);
  Result failed = Failed(kNotFoundOrRefused, "no-directory",
                         "cannot use the directory " + directory + ": " + reason + " (named by " + request.chosen_by +
                             "; zdrel makes no directory it is pointed at)",
                         directory, reason);
  failed.error->errno_name = platform::ErrorName(problem);
  return failed;
}

std::optional<Error> LibraryFailure(const Request& request) {
  const failure_record::Failure& failure = platform::LastFailure();
  if (failure.kind == Kind::kNone) return std::nullopt;
  std::string note;  // the file's rights, or another note on the file
  Error error = Told(failure, &note);
  error.message += Notes({note, PlacedBy(request)});
  return error;
}

}  // namespace zdrel::tool
