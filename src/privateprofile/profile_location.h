// Where a profile file lies: the directory a bare file name is placed in
// (from the environment, else the password database, never from a
// set-user-ID program's caller) and the rule by which links to it are
// followed.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_LOCATION_H
#define ZDREL_PRIVATEPROFILE_PROFILE_LOCATION_H

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zdrel::profile_location {

// The environment variable that names the directory of bare profile names;
// without it they lie in $XDG_CONFIG_HOME, else in $HOME/.config, else in the
// real user's home from the password database.
inline constexpr const char* kDirectoryVariable = "ZDREL_PROFILE_DIR";

// The path of a file name given to the private-profile calls: a name holding
// "/" is used as it stands, a bare name lies in the profile directory. False
// when no directory can be found.
bool ProfilePath(const char* file_name, std::string* out_path);

// Whether file_name leads to path (path_length bytes, as ProfilePath made
// it) with the environment read afresh: for a reader that holds the path of
// its last read and needs no more than to know it is still the one. False
// when no directory can be found, and when the password database would have
// to say where it lies (ProfilePath looks there).
bool LeadsTo(const char* file_name, const char* path, size_t path_length);

// Which setting placed a bare name: what the command-line tool tells a
// user who asks why this file and not another.
enum class Source { kGivenPath, kOwnVariable, kConfigHome, kHome, kPasswordDatabase };
// ProfilePath, and the setting that chose the directory.
bool ProfilePathAndSource(const char* file_name, std::string* out_path, Source* out_source);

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
