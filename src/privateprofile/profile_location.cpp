#include "privateprofile/profile_location.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "privateprofile/failure_record.h"
#include "privateprofile/system_calls.h"

namespace zdrel::profile_location {

bool InSecureExecution() {
  static const bool secure_execution = ::getauxval(AT_SECURE) != 0;
  return secure_execution;
}
namespace {

// Links followed before a profile path is taken to be a loop (as ELOOP).
constexpr int kMaxLinkHops = 40;

// The variables that say where the profile lies, read in one pass over the
// environment at every call. A desktop session has 50 to 80 variables, a
// dozen of them beginning with XDG_, and the pass is a good part of a read,
// so each entry costs a look at its first byte, and the few that may name
// one of ours are compared here, inline, byte by byte. A reader keeps what
// it found (KeptProfilePath) and proves it again with a pass over the
// array's addresses alone, which touches none of the strings: setenv,
// unsetenv and putenv change the array, and our own entries' text is
// compared again (PathOrigin says what that cannot see). As
// with secure_getenv, a program in secure-execution mode (set-user-ID,
// set-group-ID, file capabilities: the kernel's AT_SECURE) reads none of
// them, since its environment belongs to whoever ran it, who must not
// choose where the program writes. The first definition of a name is its
// value, as getenv has it; an empty one counts as none.
struct LocationVariables {
  const char* own = nullptr;          // kDirectoryVariable
  const char* config_home = nullptr;  // XDG_CONFIG_HOME
  const char* home = nullptr;         // HOME
  const char* entries[3] = {};        // the entries that defined them, in that order
};

// The names of our variables with their "=", in PathOrigin's order.
constexpr std::string_view kDefinitions[3] = {"ZDREL_PROFILE_DIR=", "XDG_CONFIG_HOME=", "HOME="};

// A sum over the entries' addresses, each weighed by its place: any entry
// added, removed, replaced or moved changes it. Only the array is read, not
// the strings, so that a check costs a pass over one small array.
uint64_t AddressSum(char** entries, size_t* out_count) {
  uint64_t sum = 0;
  size_t count = 0;
  for (; entries[count] != nullptr; ++count) {
    sum += reinterpret_cast<uintptr_t>(entries[count]) * (2 * uint64_t{count} + 1);
  }
  *out_count = count;
  return sum + count;
}

// The value of entry when it defines name (whose first byte the caller has
// matched), else null. Stops at the first byte that differs, so that it
// never reads past the entry's end.
template <size_t kSize>
inline const char* DefinedValue(const char* entry, const char (&name)[kSize]) {
  constexpr size_t kLength = kSize - 1;
  for (size_t i = 1; i < kLength; ++i) {
    if (entry[i] != name[i]) return nullptr;
  }
  return entry[kLength] == '=' ? entry + kLength + 1 : nullptr;
}

inline void NoteFirst(const char* value, const char* entry, const char** out_value, const char** out_entry) {
  if (*out_value != nullptr) return;
  *out_value = value;
  *out_entry = entry;
}

static_assert(std::string_view(kDirectoryVariable) == "ZDREL_PROFILE_DIR");

LocationVariables ReadLocationVariables() {
  LocationVariables found;
  char** entries = environ;
  if (InSecureExecution() || entries == nullptr) return found;
  for (; *entries != nullptr; ++entries) {
    const char* entry = *entries;
    const char* value = nullptr;
    switch (entry[0]) {
      case 'Z':
        if ((value = DefinedValue(entry, "ZDREL_PROFILE_DIR")) != nullptr) {
          NoteFirst(value, entry, &found.own, &found.entries[0]);
        }
        break;
      case 'X':
        if ((value = DefinedValue(entry, "XDG_CONFIG_HOME")) != nullptr) {
          NoteFirst(value, entry, &found.config_home, &found.entries[1]);
        }
        break;
      case 'H':
        if ((value = DefinedValue(entry, "HOME")) != nullptr) NoteFirst(value, entry, &found.home, &found.entries[2]);
        break;
      default:
        break;
    }
  }
  return found;
}

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

// Appends parts to *out_path with one growth at most: a string kept
// between calls then takes no allocation.
void AppendParts(std::string* out_path, std::initializer_list<std::string_view> parts) {
  size_t length = out_path->size();
  for (const std::string_view part : parts) length += part.size();
  out_path->reserve(length);
  for (const std::string_view part : parts) out_path->append(part.data(), part.size());
}

// Appends the profile directory and file_name to *out_path, and says which
// setting chose the directory; false when no directory can be found.
bool AppendProfileDirectoryAndName(const char* file_name, std::string* out_path, Source* out_source,
                                   LocationVariables* out_variables = nullptr) {
  const LocationVariables variables = ReadLocationVariables();
  if (out_variables != nullptr) *out_variables = variables;
  if (IsSet(variables.own)) {
    AppendParts(out_path, {variables.own, "/", file_name});
    *out_source = Source::kOwnVariable;
    return true;
  }
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (IsSet(variables.config_home) && variables.config_home[0] == '/') {
    AppendParts(out_path, {variables.config_home, "/", file_name});
    *out_source = Source::kConfigHome;
    return true;
  }
  if (IsSet(variables.home)) {
    AppendParts(out_path, {variables.home, "/.config/", file_name});
    *out_source = Source::kHome;
    return true;
  }
  std::string home;
  if (!system_calls::RealUserHome(&home) || home.empty()) return false;
  AppendParts(out_path, {home, "/.config/", file_name});
  *out_source = Source::kPasswordDatabase;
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
  if (system_calls::Lstat((DirectoryOf(link_path) + "/.").c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) && (directory.st_mode & S_IWOTH);
  if (!shared) return true;
  if (link_info.st_uid == ::geteuid() || link_info.st_uid == directory.st_uid) return true;
  failure_record::Note(failure_record::Kind::kLinkRule, failure_record::Step::kFollowLink, link_path);
  errno = EACCES;
  return false;
}

}  // namespace

bool FollowLinks(std::string* path, struct stat* out_info, bool* out_exists) {
  using failure_record::NoteSystemError;
  using failure_record::Step;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (system_calls::Lstat(path->c_str(), &info) != 0) {
      if (out_exists != nullptr) *out_exists = false;
      if (errno == ENOENT) return true;
      NoteSystemError(Step::kLookAt, *path);
      return false;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (out_info != nullptr) *out_info = info;
      if (out_exists != nullptr) *out_exists = true;
      return true;
    }
    if (!MayFollowLink(*path, info)) return false;
    char target[PATH_MAX];
    const ssize_t length = system_calls::Readlink(path->c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
      if (length >= 0) errno = ENAMETOOLONG;
      NoteSystemError(Step::kFollowLink, *path);
      return false;
    }
    std::string next(target, static_cast<size_t>(length));
    if (next[0] != '/') next = DirectoryOf(*path) + "/" + next;
    *path = next;
  }
  errno = ELOOP;
  NoteSystemError(Step::kFollowLink, *path);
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

namespace {

// Whether an entry we remembered still says what it said when the path was
// found: the same name, and for the variable that placed the path the same
// value (the path's first bytes); for one before it, still a value that
// places nothing (empty, or a relative XDG_CONFIG_HOME).
bool StillSays(const PathOrigin& origin, int variable, const std::string& path) {
  const char* entry = origin.entries[variable];
  const std::string_view definition = kDefinitions[variable];
  if (entry == nullptr) return true;  // undefined then, and no entry was added since
  if (std::strncmp(entry, definition.data(), definition.size()) != 0) return false;
  const char* value = entry + definition.size();
  if (variable < origin.chosen) return value[0] == '\0' || (variable == 1 && value[0] != '/');
  const size_t length = std::strlen(value);
  return length <= path.size() && std::memcmp(value, path.data(), length) == 0 &&
         std::strncmp(path.data() + length, variable == 2 ? "/.config/" : "/", variable == 2 ? 9 : 1) == 0 &&
         path.size() == length + (variable == 2 ? 9 : 1) + origin.name_length;
}

bool OriginHolds(const PathOrigin& origin, const char* file_name, const std::string& path) {
  char** entries = environ;
  if (origin.environment == nullptr || entries != origin.environment || InSecureExecution()) return false;
  size_t count = 0;
  if (AddressSum(entries, &count) != origin.address_sum || count != origin.count) return false;
  const size_t name_length = std::strlen(file_name);
  if (name_length != origin.name_length || path.size() < name_length ||
      std::memcmp(path.data() + path.size() - name_length, file_name, name_length) != 0) {
    return false;
  }
  for (int variable = 0; variable <= origin.chosen; ++variable) {
    if (!StillSays(origin, variable, path)) return false;
  }
  return true;
}

}  // namespace

bool KeptProfilePath(const char* file_name, std::string* in_out_path, PathOrigin* in_out_origin) {
  if (file_name == nullptr || file_name[0] == '\0' || std::strchr(file_name, '/') != nullptr) {
    in_out_origin->environment = nullptr;
    return ProfilePath(file_name, in_out_path);
  }
  if (OriginHolds(*in_out_origin, file_name, *in_out_path)) return true;
  in_out_origin->environment = nullptr;
  in_out_path->clear();
  Source source;
  LocationVariables variables;
  if (!AppendProfileDirectoryAndName(file_name, in_out_path, &source, &variables)) {
    in_out_path->clear();
    return false;
  }
  // A path from the password database is found afresh each time: it is
  // no environment's to check.
  if (source == Source::kPasswordDatabase || environ == nullptr) return true;
  PathOrigin& origin = *in_out_origin;
  origin.address_sum = AddressSum(environ, &origin.count);
  for (int variable = 0; variable < 3; ++variable) origin.entries[variable] = variables.entries[variable];
  origin.chosen = source == Source::kOwnVariable ? 0 : source == Source::kConfigHome ? 1 : 2;
  origin.name_length = std::strlen(file_name);
  origin.environment = environ;
  return true;
}

bool ProfilePath(const char* file_name, std::string* out_path) {
  Source source;
  return ProfilePathAndSource(file_name, out_path, &source);
}

bool ProfilePathAndSource(const char* file_name, std::string* out_path, Source* out_source) {
  out_path->clear();
  if (file_name == nullptr || file_name[0] == '\0') return false;
  if (std::strchr(file_name, '/') != nullptr) {
    out_path->append(file_name);
    *out_source = Source::kGivenPath;
    return true;
  }
  if (!AppendProfileDirectoryAndName(file_name, out_path, out_source)) {
    failure_record::Note(failure_record::Kind::kNoLocation, failure_record::Step::kNone, file_name);
    out_path->clear();
    return false;
  }
  return true;
}

}  // namespace zdrel::profile_location
