#include "failures.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "privateprofile/failure_record.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/profile_location.h"
#include "common/profile_sharing.h"
#include "profile_access.h"

namespace zdrel::tool {
namespace {

using failure_record::Kind;
using failure_record::Step;

static_assert(profile_file::kMaxProfileSize == size_t{64} << 20, "the messages below name the limit");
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

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

// Who owns the file (or, where it is not there, its directory) and its
// mode: what a person refused a file needs to know next.
std::string RightsOf(const std::string& path) {
  struct stat info {};
  std::string named;
  if (lstat(path.c_str(), &info) != 0) {
    named = profile_location::DirectoryOf(path);
    if (lstat(named.c_str(), &info) != 0) return "";
    named = "its directory " + named + ": ";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  std::string rights = named + "owner " + UserName(info.st_uid) + ", mode " + mode;
  if (info.st_uid != geteuid()) rights += "; you are " + UserName(geteuid());
  return rights;
}

// For a profile the environment placed: what placed it, and a variable
// that was passed over, so that a wrong place can be told from a wrong
// file. Empty for a profile an option named.
std::string PlacedBy(const Request& request) {
  // The tool's own variable is set on purpose, and says where it points.
  if (DirectoryNamedByUser(request)) return "";
  std::string note;
  if (request.chosen_by == "HOME") {
    const char* home = std::getenv("HOME");
    note = "the profile's place comes from HOME=" + std::string(home != nullptr ? home : "");
  } else if (request.chosen_by == "the password database") {
    note = "HOME is not set: the profile's place comes from the password database";
  } else if (request.chosen_by == "XDG_CONFIG_HOME") {
    const char* value = std::getenv("XDG_CONFIG_HOME");
    note = "the profile's place comes from XDG_CONFIG_HOME=" + std::string(value != nullptr ? value : "");
  }
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] != '\0' && config_home[0] != '/') {
    note += std::string(note.empty() ? "" : "; ") + "XDG_CONFIG_HOME=" + config_home +
            " is passed over, as it is no absolute path";
  }
  return note;
}

// Notes in one pair of parentheses after the message.
std::string Notes(std::initializer_list<std::string> notes) {
  std::string joined;
  for (const std::string& note : notes) {
    if (!note.empty()) joined += (joined.empty() ? "" : "; ") + note;
  }
  return joined.empty() ? "" : " (" + joined + ")";
}

std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

Result Failed(int status, std::string kind, std::string message, std::string path, std::string reason) {
  Result result;
  result.status = status;
  result.error = Error{std::move(kind), std::move(message), std::move(path), std::move(reason), ""};
  return result;
}

Result UsageFailure(std::string message) { return Failed(kUsageError, "usage", std::move(message)); }

void ForgetLibraryFailure() { failure_record::Clear(); }

std::string WhereNothingIs(const Request& request) {
  struct stat info {};
  if (lstat(request.profile.c_str(), &info) == 0) return "";
  return ": there is no profile at " + Normal(request.profile) + Notes({PlacedBy(request)});
}

Result NoDirectoryFailure(const Request& request) {
  const std::string directory = Normal(profile_location::DirectoryOf(request.profile));
  const int problem = request.directory_problem;
  const std::string reason = std::strerror(problem);
  Result failed = Failed(kNotFoundOrRefused, "no-directory",
                         "cannot use the directory " + directory + ": " + reason + " (named by " + request.chosen_by +
                             "; zdrel makes no directory it is pointed at)",
                         directory, reason);
  const char* name = strerrorname_np(problem);
  failed.error->errno_name = name != nullptr ? name : std::to_string(problem);
  return failed;
}

std::optional<Error> LibraryFailure(const Request& request) {
  const failure_record::Failure& failure = failure_record::Last();
  Error error;
  error.path = Normal(failure.path);
  std::string rights;  // or another note on the file
  switch (failure.kind) {
    case Kind::kNone:
      return std::nullopt;
    case Kind::kSystem: {
      error.kind = "system";
      error.reason = std::strerror(failure.error);
      const char* name = strerrorname_np(failure.error);
      error.errno_name = name != nullptr ? name : std::to_string(failure.error);
      error.message = Doing(failure.step, error.path) + ": " + error.reason;
      if (failure.error == EACCES || failure.error == EPERM) rights = RightsOf(error.path);
      break;
    }
    case Kind::kLinkRule:
      error.kind = "link-rule";
      error.reason = "a link in a directory anyone may write (sticky) is followed only when it belongs to you or "
                     "to the directory's owner";
      error.message = Doing(failure.step, error.path) + ": " + error.reason;
      rights = RightsOf(error.path);
      break;
    case Kind::kSizeLimit:
      error.kind = "size-limit";
      error.reason = "a profile holds at most 64 MiB";
      error.message = Doing(failure.step, error.path) + (failure.step == Step::kWrite
                                                              ? ": it would be larger than the 64 MiB a profile may hold"
                                                              : ": it is larger than the 64 MiB a profile may hold");
      break;
    case Kind::kLockBusy:
      error.kind = "lock-busy";
      error.reason = "another program has held the lock for more than the 5 s a call waits";
      error.message = Doing(failure.step, error.path) + ": " + error.reason;
      rights = "a writer that is stuck, or a lock taken by hand";
      break;
    case Kind::kLocksStayLocal:
      error.kind = "locks-stay-local";
      error.reason = "this file system's locks do not reach the other machines that share it (sshfs, or NFS "
                     "mounted nolock), so writers on two machines could each lose the other's writes";
      error.message = "not written: " + error.reason + "; " + error.path;
      rights = "mount it with locks that reach the server (NFS with its lock manager, GlusterFS), or keep "
               "the profile on a local disk";
      break;
    case Kind::kNoLocation:
      error.kind = "no-location";
      error.reason = "ZDREL_PROFILE_DIR, XDG_CONFIG_HOME and HOME are not set, and the password database has no home";
      error.message = "no profile directory is known: " + error.reason;
      break;
  }
  error.message += Notes({rights, PlacedBy(request)});
  return error;
}

}  // namespace zdrel::tool
