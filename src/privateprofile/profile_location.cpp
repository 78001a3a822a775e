#include "privateprofile/profile_location.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "privateprofile/system_calls.h"

namespace zdrel::profile_location {
namespace {

// Links followed before a profile path is taken to be a loop (as ELOOP).
constexpr int kMaxLinkHops = 40;

// The variables that say where the profile lies, read in one pass over the
// environment: a desktop usually sets only HOME, and a lookup of each name
// in turn would walk the whole environment three times a call. As with
// secure_getenv, a program in secure-execution mode (set-user-ID,
// set-group-ID, file capabilities: the kernel's AT_SECURE) reads none of
// them, since its environment belongs to whoever ran it, who must not
// choose where the program writes. The first definition of a name is its
// value, as getenv has it; an empty one counts as none.
struct LocationVariables {
  std::string_view own;          // kDirectoryVariable
  std::string_view config_home;  // XDG_CONFIG_HOME
  std::string_view home;         // HOME
};

void NoteDefinition(const char* entry, std::string_view name, bool* seen, std::string_view* out_value) {
  if (*seen || std::strncmp(entry, name.data(), name.size()) != 0 || entry[name.size()] != '=') return;
  *seen = true;
  *out_value = entry + name.size() + 1;
}

LocationVariables ReadLocationVariables() {
  static const bool secure_execution = ::getauxval(AT_SECURE) != 0;
  LocationVariables found;
  if (secure_execution || environ == nullptr) return found;
  bool seen_own = false;
  bool seen_config_home = false;
  bool seen_home = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    switch ((*entry)[0]) {
      case 'Z':
        NoteDefinition(*entry, kDirectoryVariable, &seen_own, &found.own);
        break;
      case 'X':
        NoteDefinition(*entry, "XDG_CONFIG_HOME", &seen_config_home, &found.config_home);
        break;
      case 'H':
        NoteDefinition(*entry, "HOME", &seen_home, &found.home);
        break;
      default:
        break;
    }
  }
  return found;
}

// Appends parts to *out_path with one growth at most: a string kept
// between calls then takes no allocation.
void AppendParts(std::string* out_path, std::initializer_list<std::string_view> parts) {
  size_t length = out_path->size();
  for (const std::string_view part : parts) length += part.size();
  out_path->reserve(length);
  for (const std::string_view part : parts) out_path->append(part.data(), part.size());
}

// Appends the profile directory and file_name to *out_path; false when no
// directory can be found.
bool AppendProfileDirectoryAndName(const char* file_name, std::string* out_path) {
  const LocationVariables variables = ReadLocationVariables();
  if (!variables.own.empty()) {
    AppendParts(out_path, {variables.own, "/", file_name});
    return true;
  }
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (!variables.config_home.empty() && variables.config_home[0] == '/') {
    AppendParts(out_path, {variables.config_home, "/", file_name});
    return true;
  }
  if (!variables.home.empty()) {
    AppendParts(out_path, {variables.home, "/.config/", file_name});
    return true;
  }
  std::string home;
  if (!sys::RealUserHome(&home) || home.empty()) return false;
  AppendParts(out_path, {home, "/.config/", file_name});
  return true;
}

// The kernel's rule for links in shared directories (protected_symlinks),
// kept whatever the machine's setting, since we resolve links ourselves: in
// a sticky directory that everyone may write, a link is followed only when
// it belongs to the caller or to the directory's owner. Otherwise any user
// could plant a link there and have another user's write (root's, say)
// replace the file it names.
bool MayFollowLink(const std::string& link_path, const struct stat& link_info) {
  struct stat directory {};
  if (sys::Lstat((DirectoryOf(link_path) + "/.").c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) && (directory.st_mode & S_IWOTH);
  if (!shared) return true;
  if (link_info.st_uid == ::geteuid() || link_info.st_uid == directory.st_uid) return true;
  errno = EACCES;
  return false;
}

}  // namespace

bool FollowLinks(std::string* path, struct stat* out_info, bool* out_exists) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (sys::Lstat(path->c_str(), &info) != 0) {
      if (out_exists != nullptr) *out_exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (out_info != nullptr) *out_info = info;
      if (out_exists != nullptr) *out_exists = true;
      return true;
    }
    if (!MayFollowLink(*path, info)) return false;
    char target[PATH_MAX];
    const ssize_t length = sys::Readlink(path->c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    std::string next(target, static_cast<size_t>(length));
    if (next[0] != '/') next = DirectoryOf(*path) + "/" + next;
    *path = next;
  }
  errno = ELOOP;
  return false;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ProfilePath(const char* file_name, std::string* out_path) {
  out_path->clear();
  if (file_name == nullptr || file_name[0] == '\0') return false;
  if (std::strchr(file_name, '/') != nullptr) {
    out_path->append(file_name);
    return true;
  }
  if (!AppendProfileDirectoryAndName(file_name, out_path)) {
    out_path->clear();
    return false;
  }
  return true;
}

}  // namespace zdrel::profile_location
