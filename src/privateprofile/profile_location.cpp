#include "privateprofile/profile_location.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "privateprofile/failure_record.h"
#include "privateprofile/system_calls.h"

namespace zdrel::profile_location {

namespace {
// Asked once, in a function-local static: another file's initialiser may
// ask before this file's own have run. Inline, so that the steady read's
// pass over the environment asks with one load.
inline bool SecureExecution() {
  static const bool secure_execution = system_calls::SecureExecution();
  return secure_execution;
}
}  // namespace

bool InSecureExecution() { return SecureExecution(); }
namespace {
// Asked as the library is loaded: a first asking that another thread's
// fork cut short would leave the child waiting for it, for good.
[[maybe_unused]] const bool g_secure_execution_known_at_load = InSecureExecution();
}  // namespace
namespace {

// Links followed before a profile path is taken to be a loop (as ELOOP).
constexpr int kMaxLinkHops = 40;

// The variables that say where the profile lies, read afresh from the
// environment at every call. Nothing of it is remembered between calls:
// setenv, unsetenv and putenv change the array, a host may assign environ or
// one of its entries, and a string given to putenv may be changed in place
// later, turning any entry into a definition of HOME; only a fresh look sees
// all of that (a remembered copy would have to look at as much to be proved
// current). As with secure_getenv, a program in secure-execution mode
// (set-user-ID, set-group-ID, file capabilities: the kernel's AT_SECURE)
// reads none of them, since its environment belongs to whoever ran it, who
// must not choose where the program writes. The first definition of a name
// is its value, as getenv has it; an empty one counts as none.
struct LocationVariables {
  const char* own = nullptr;          // kDirectoryVariable
  const char* config_home = nullptr;  // XDG_CONFIG_HOME
  const char* home = nullptr;         // HOME
};

// Whether entry begins with the name's bytes from the second on (the caller
// has matched the first) followed by '='. Unrolled at compile time into one
// comparison a byte, each of which stops the look at the first difference,
// so that it never reads past the entry's end.
template <size_t kLength, size_t... kAt>
inline bool NameFollows(const char* entry, const char (&name)[kLength + 1], std::index_sequence<kAt...>) {
  return ((entry[kAt + 1] == name[kAt + 1]) && ...) && entry[kLength] == '=';
}

// The value of entry when it defines name, else null.
template <size_t kSize>
inline const char* DefinedValue(const char* entry, const char (&name)[kSize]) {
  constexpr size_t kLength = kSize - 1;
  return NameFollows<kLength>(entry, name, std::make_index_sequence<kLength - 1>()) ? entry + kLength + 1 : nullptr;
}

inline void NoteFirst(const char* value, const char** out_value) {
  if (*out_value == nullptr) *out_value = value;
}

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

static_assert(std::string_view(kDirectoryVariable) == "ZDREL_PROFILE_DIR");

// The first bytes of our names: 1 for 'Z', 'X' and 'H', 0 for every other.
struct FirstBytes {
  unsigned char ours[256] = {};
  constexpr FirstBytes() {
    ours[static_cast<unsigned char>('Z')] = 1;
    ours[static_cast<unsigned char>('X')] = 1;
    ours[static_cast<unsigned char>('H')] = 1;
  }
};
constexpr FirstBytes kFirstBytes;

// Notes what an entry whose first byte is one of ours defines; true when a
// set profile variable ends the look, since nothing after it can change the
// answer.
inline bool NoteEntry(const char* entry, LocationVariables* found) {
  const char* value = nullptr;
  switch (entry[0]) {
    case 'Z':
      if ((value = DefinedValue(entry, "ZDREL_PROFILE_DIR")) != nullptr) {
        NoteFirst(value, &found->own);
        return IsSet(found->own);
      }
      break;
    case 'X':
      if ((value = DefinedValue(entry, "XDG_CONFIG_HOME")) != nullptr) NoteFirst(value, &found->config_home);
      break;
    case 'H':
      if ((value = DefinedValue(entry, "HOME")) != nullptr) NoteFirst(value, &found->home);
      break;
    default:
      break;
  }
  return false;
}

inline bool MayBeOurs(const char* entry) { return kFirstBytes.ours[static_cast<unsigned char>(entry[0])] != 0; }

// One pass over the environment: each entry costs a look at its first byte
// in a table, and the few that may name one of ours are compared inline. A
// desktop session has 50 to 80 variables, a dozen of them beginning with
// XDG_, and the pass is a good part of a steady read, which otherwise costs
// little more than its lstat.
__attribute__((hot)) LocationVariables ReadLocationVariables() {
  LocationVariables found;
  char** at = environ;
  if (SecureExecution() || at == nullptr) return found;
  for (const char* entry; (entry = *at) != nullptr; ++at) {
    if (MayBeOurs(entry) && NoteEntry(entry, &found)) break;
  }
  return found;
}

// A profile directory the environment names, as the text before the file
// name: the value of a variable and what joins the name to it.
struct EnvironmentDirectory {
  const char* value = nullptr;
  std::string_view joint;
  Source source = Source::kPasswordDatabase;
};

// False when the environment names no directory (the password database
// then says where the home is).
__attribute__((hot)) bool DirectoryFromEnvironment(EnvironmentDirectory* out_directory) {
  const LocationVariables variables = ReadLocationVariables();
  if (IsSet(variables.own)) {
    *out_directory = {variables.own, "/", Source::kOwnVariable};
    return true;
  }
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (IsSet(variables.config_home) && variables.config_home[0] == '/') {
    *out_directory = {variables.config_home, "/", Source::kConfigHome};
    return true;
  }
  if (IsSet(variables.home)) {
    *out_directory = {variables.home, "/.config/", Source::kHome};
    return true;
  }
  return false;
}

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
bool AppendProfileDirectoryAndName(const char* file_name, std::string* out_path, Source* out_source) {
  EnvironmentDirectory directory;
  if (DirectoryFromEnvironment(&directory)) {
    AppendParts(out_path, {directory.value, directory.joint, file_name});
    *out_source = directory.source;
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
  if (link_info.st_uid == system_calls::EffectiveUserId() || link_info.st_uid == directory.st_uid) return true;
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

// Whether path holds joint at joint_in_path: mostly a single slash, looked
// at without a call.
inline bool JointAt(const char* joint_in_path, std::string_view joint) {
  if (joint.size() == 1) return joint_in_path[0] == joint[0];
  return std::memcmp(joint_in_path, joint.data(), joint.size()) == 0;
}

// The path is the directory's value, its joint and the name: the lengths of
// the last two say where the value ends in it, so that the value is compared
// in one pass that stops at its own zero byte (it may be an environment
// string that its program shortened in place), and the name, mostly a
// constant here, with no pass over it at all.
__attribute__((hot)) bool LeadsTo(const char* file_name, const char* path, size_t path_length) {
  if (file_name == nullptr || file_name[0] == '\0') return false;
  const size_t name_length = std::strlen(file_name);
  if (std::memchr(file_name, '/', name_length) != nullptr) {
    return name_length == path_length && std::memcmp(path, file_name, name_length) == 0;
  }
  EnvironmentDirectory directory;
  if (!DirectoryFromEnvironment(&directory) || name_length + directory.joint.size() >= path_length) return false;
  const size_t value_length = path_length - name_length - directory.joint.size();
  const char* const joint_in_path = path + value_length;
  return std::strncmp(directory.value, path, value_length) == 0 && directory.value[value_length] == '\0' &&
         JointAt(joint_in_path, directory.joint) &&
         std::memcmp(joint_in_path + directory.joint.size(), file_name, name_length) == 0;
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
