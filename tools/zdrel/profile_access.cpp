#include "profile_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "privateprofile/file_system.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/text_encoding.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "storedvalue/stored_value.h"

namespace zdrel::tool {
namespace {

namespace fs = std::filesystem;

// Where Windows under Wine keeps the profile: its Windows directory.
constexpr const char* kWineWindowsDirectory = "drive_c/windows";

std::vector<std::string> Names(const std::string& profile, const char* section) {
  std::vector<std::string> names;
  ProductList list;
  for (const char* name = FirstName(&list, section, profile.c_str()); name != nullptr; name = NextProduct(&list)) {
    names.emplace_back(name);
  }
  return names;
}

// Why a file of this type cannot be the profile, or null for a regular file.
const char* TypeProblem(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  return S_ISREG(info.st_mode) ? nullptr : "it is no regular file";
}

// The library refuses a profile past its size limit as it refuses one it
// cannot read; the tool says so rather than show an empty profile.
static_assert(profile_file::kMaxProfileSize == size_t{64} << 20, "the message below names the limit");
const char* SizeProblem(const struct stat& info) {
  return static_cast<uint64_t>(info.st_size) > profile_file::kMaxProfileSize
             ? "it is larger than the 64 MiB a profile may hold"
             : nullptr;
}

}  // namespace

std::string DefaultWinePrefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.wine" : std::string();
}

bool ProfilePathFor(const Location& location, std::string* out_path, std::string* out_chosen_by,
                    std::string* out_error) {
  std::error_code error;
  fs::path path;
  profile_location::Source source = profile_location::Source::kGivenPath;
  if (!location.file.empty()) {
    path = location.file;
    *out_chosen_by = "--profile";
  } else if (!location.directory.empty()) {
    path = fs::path(location.directory) / kProfileFileName;
    *out_chosen_by = "--profile-dir";
  } else if (!location.wine_prefix.empty()) {
    path = fs::path(location.wine_prefix) / kWineWindowsDirectory / kProfileFileName;
    *out_chosen_by = "--wine-prefix";
  } else if (!profile_location::ProfilePathAndSource(kProfileFileName, out_path, &source)) {
    *out_error = "no profile directory is known (set ZDREL_PROFILE_DIR or HOME)";
    return false;
  } else {
    switch (source) {
      case profile_location::Source::kOwnVariable: *out_chosen_by = profile_location::kDirectoryVariable; break;
      case profile_location::Source::kConfigHome: *out_chosen_by = "XDG_CONFIG_HOME"; break;
      case profile_location::Source::kHome: *out_chosen_by = "HOME"; break;
      case profile_location::Source::kPasswordDatabase: *out_chosen_by = "the password database"; break;
      case profile_location::Source::kGivenPath: *out_chosen_by = "the name itself"; break;
    }
    return true;
  }
  path = fs::absolute(path, error);
  if (error) {
    *out_error = "the working directory cannot be found: " + std::string(std::strerror(error.value()));
    return false;
  }
  *out_path = path.string();
  return true;
}

bool DirectoryNamedByUser(const Request& request) {
  return request.named_by_option || request.chosen_by == profile_location::kDirectoryVariable;
}

int DirectoryProblem(const std::string& path) {
  struct stat info {};
  if (stat(profile_location::DirectoryOf(path).c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// The profile is looked at, then opened, and another program may put
// something else at the name in between: so the open does not block (a
// FIFO opened for reading would wait for a writer, and the tool hang at
// start), follows no link (the links were followed by the library's rule
// just before), and what it opened is looked at again.
const char* ProfileProblem(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return errno == ENOENT ? nullptr : "it cannot be looked at";
  std::string target = path;
  struct stat info {};
  bool exists = false;
  if (!profile_location::FollowLinks(&target, &info, &exists)) return "it is a link that cannot be followed";
  if (!exists) return "it is a link to nothing";
  if (const char* problem = TypeProblem(info)) return problem;
  const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kCannotOpen;
  struct stat opened {};
  const char* problem = "it cannot be looked at";
  if (fstat(fd, &opened) == 0) {
    problem = TypeProblem(opened);
    if (problem == nullptr) problem = SizeProblem(opened);
  }
  close(fd);
  return problem;
}

const char* SharingProblem(const std::string& path) {
  std::string target = path;
  struct stat info {};
  bool exists = false;
  if (!profile_location::FollowLinks(&target, &info, &exists)) return nullptr;
  const std::string where = exists ? target : profile_location::DirectoryOf(target);
  const int fd = open(where.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat opened {};
  const bool local = fstat(fd, &opened) == 0 && file_system::Learn(fd, opened.st_dev).locks_stay_local;
  close(fd);
  return local ? "its file system keeps locks on each machine (sshfs, or NFS mounted nolock): writers on two "
                 "machines would not exclude each other, and every write here is refused"
               : nullptr;
}

bool ProfileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> KeyNames(const std::string& profile, const std::string& section) {
  return Names(profile, section.c_str());
}

std::vector<std::string> ProductNames(const std::string& profile) { return Names(profile, kProductsSection); }

Entry ReadEntry(const std::string& profile, const std::string& section, const std::string& key) {
  Entry entry;
  char text[kStoredTextArea] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", text, sizeof text, profile.c_str());
  entry.raw = text;
  entry.scrambled = entry.raw.compare(0, kStoredMarkerLength, kStoredMarker) == 0;
  char record[kStoredTextArea];
  if (!UnwrapStoredValue(text, key.c_str(), record)) return entry;
  const SplitRecord split = SplitRecordText(record);
  entry.value.assign(record, split.value_length);
  entry.has_timestamp = split.has_timestamp;
  entry.timestamp = split.timestamp;
  // Unscrambled under the wrong key, a stored text gives control bytes and
  // no timestamp: such an entry does not decode under its key.
  entry.decodes = !entry.scrambled || split.has_timestamp;
  for (const char* c = record; *c != '\0' && entry.decodes; ++c) {
    if (static_cast<unsigned char>(*c) < 32) entry.decodes = false;
  }
  return entry;
}

bool ReadProfileText(const std::string& profile, std::string* out_text) {
  std::string bytes;
  if (!profile_file::ReadProfile(profile, &bytes)) return false;
  *out_text = text_encoding::Decode(bytes).text;
  return true;
}

}  // namespace zdrel::tool
