// Where a profile file lies: the directory a bare file name is placed in
// (from the environment, else the password database, never from a
// set-user-ID program's caller) and the rule by which links to it are
// followed.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_LOCATION_H
#define ZDREL_PRIVATEPROFILE_PROFILE_LOCATION_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zdrel::profile_location {

// The environment variable that names the directory of bare profile names;
// without it they lie in $XDG_CONFIG_HOME, else in $HOME/.config, else in the
// real user's home from the password database.
inline constexpr const char* kDirectoryVariable = "ZDREL_PROFILE_DIR";

// The path of a file name given to the private-profile calls: a name holding
// "/" is used as it stands, a bare name lies in the profile directory. False
// when no directory can be found.
bool ProfilePath(const char* file_name, std::string* out_path);

// Which setting placed a bare name: what the command-line tool tells a
// user who asks why this file and not another.
enum class Source { kGivenPath, kOwnVariable, kConfigHome, kHome, kPasswordDatabase };
// ProfilePath, and the setting that chose the directory.
bool ProfilePathAndSource(const char* file_name, std::string* out_path, Source* out_source);

// What a bare name's path was found from, so that a later call can tell
// cheaply that the environment still leads there: the environment's array
// and a sum over its entries' addresses (setenv, unsetenv, putenv and
// clearenv each change one or the other), and the entries that defined our
// variables, whose text is compared again. Trivially destructible, for a
// thread to keep. The limit: a string handed to putenv and then changed in
// place, from another variable's definition into one of ours, changes no
// address, and is seen only when the environment changes otherwise.
struct PathOrigin {
  char** environment = nullptr;  // null: nothing remembered
  size_t count = 0;
  uint64_t address_sum = 0;
  const char* entries[3] = {};  // ZDREL_PROFILE_DIR, XDG_CONFIG_HOME, HOME; null where undefined
  int chosen = -1;              // which of them placed the path
  size_t name_length = 0;       // of the file name the path ends in
};

// ProfilePath with *in_out_path and *in_out_origin kept between calls: when
// the origin shows that the environment still leads to the kept path for
// file_name, it is taken without reading the environment afresh.
bool KeptProfilePath(const char* file_name, std::string* in_out_path, PathOrigin* in_out_origin);

// Follows the links at *path to the file a read or a save reaches, in place:
// a profile that is a symbolic link must stay one, so the file replaced is the
// one the link leads to, in that file's own directory, and a dangling link
// leads to the path a new profile is created at. Links are followed only
// where the kernel's protected_symlinks rule would follow them. *out_info is
// the file's lstat, *out_exists whether there is one. False when a link may
// not be followed or cannot be read, or on a loop.
bool FollowLinks(std::string* path, struct stat* out_info = nullptr, bool* out_exists = nullptr);

// Whether this process runs set-user-ID, set-group-ID or with file
// capabilities (the kernel's AT_SECURE): its environment, and its real
// user's home, belong to whoever ran it.
bool InSecureExecution();

// The directory part of a path ("." for a bare name) and the name part.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

}  // namespace zdrel::profile_location

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_LOCATION_H
