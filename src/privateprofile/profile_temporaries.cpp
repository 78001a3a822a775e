#include "privateprofile/profile_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/profile_sharing.h"
#include "privateprofile/file_rights.h"
#include "privateprofile/file_stamp.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/system_calls.h"
#include "privateprofile/unpredictable_name.h"

namespace zdrel::profile_temporaries {
namespace {

using profile_location::BaseNameOf;
using profile_location::DirectoryOf;
using profile_sharing::IsTemporaryName;
using profile_sharing::kNativeTemporarySuffix;
using profile_sharing::kWindowsTemporarySuffix;
constexpr int64_t kWindowsTemporaryLifetimeNs = int64_t{profile_sharing::kWindowsTemporaryLifetimeSeconds} * 1000000000;

std::string TemporaryPrefix(const std::string& path) {
  return DirectoryOf(path) + "/." + BaseNameOf(path) + ".";
}

// The Windows module's temporaries of the same profile under Wine are left
// until no writer can still be at work on them (common/profile_sharing.h).
bool IsStaleWindowsTemporary(const std::string& path) {
  struct stat info {};
  if (system_calls::Lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int64_t age_ns = system_calls::WallClockNanoseconds() - file_stamp::StampOf(info).modified_ns;
  return age_ns > kWindowsTemporaryLifetimeNs;
}

}  // namespace

// A writer killed in the middle of a save leaves its temporary file, a full
// copy of the profile, behind. Every temporary of ours belongs to the
// writer that holds the lock, so while we hold it, any other is stale; a
// writer of ours whose lock was taken from under it finds its own gone and
// its rename failing. This is housekeeping otherwise: a name we may not
// remove is left, and a failure here never fails the save.
void RemoveStale(const std::string& path, int directory_fd) {
  std::vector<std::string> names;
  if (directory_fd < 0 || !system_calls::ListDirectory(directory_fd, &names)) return;
  const std::string base_name = BaseNameOf(path);
  for (const std::string& name : names) {
    const std::string entry = DirectoryOf(path) + "/" + name;
    if (IsTemporaryName(name, base_name, kNativeTemporarySuffix) ||
        (IsTemporaryName(name, base_name, kWindowsTemporarySuffix) && IsStaleWindowsTemporary(entry))) {
      system_calls::Unlink(entry.c_str());
    }
  }
}

// A new file in the profile's directory, created exclusively under a name
// nobody can predict, so that names another user creates beforehand can
// neither make the save fail nor be written through.
int Create(const std::string& path, std::string* out_temporary_path) {
  for (int attempt = 0; attempt < unpredictable_name::kAttempts; ++attempt) {
    *out_temporary_path = TemporaryPrefix(path);
    if (!unpredictable_name::Append(out_temporary_path)) return -1;
    *out_temporary_path += kNativeTemporarySuffix;
    const int fd = system_calls::Open(out_temporary_path->c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file_rights::kNewProfileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace zdrel::profile_temporaries
