// Where a profile file lies, how it is read, and how it is replaced safely.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_FILE_H
#define ZDREL_PRIVATEPROFILE_PROFILE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zdrel::profile_file {

// The environment variable that names the directory of bare profile names;
// without it they lie in $XDG_CONFIG_HOME, else in $HOME/.config, else in the
// real user's home from the password database.
inline constexpr const char* kDirectoryVariable = "ZDREL_PROFILE_DIR";

// A profile larger than this is refused rather than read: a profile holds a
// few kilobytes, and a file of gigabytes (or a link to an endless device)
// must not take the host's memory.
inline constexpr size_t kMaxProfileSize = size_t{64} << 20;

// The path of a file name given to the private-profile calls: a name holding
// "/" is used as it stands, a bare name lies in the profile directory. False
// when no directory can be found.
bool ProfilePath(const char* file_name, std::string* out_path);

// What tells one version of a profile file from another without reading
// it: the file's identity and change stamps, in nanoseconds. A missing file
// has a stamp too (exists false), so that its appearance is seen.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file a profile path leads to, from one lstat (links
// followed as a read follows them). False when it cannot be found out.
bool StampProfile(const std::string& path, FileStamp* out_stamp);

// What a read learnt besides the content: the stamp of what it read, and
// whether a later read may take that content again when the stamp is the
// same. It may not on network and user-space file systems, whose stat can
// answer from a stale attribute cache, nor when the file was changed within
// a timestamp tick of the read: another change in the same tick would leave
// the stamp as it is (git's "racily clean" files).
struct ReadFacts {
  FileStamp stamp;
  bool reusable = false;
};

// The file's whole content; a missing file reads as empty. False when the
// file exists but cannot be read, is no regular file or is too large.
bool ReadProfile(const std::string& path, std::string* out_content, ReadFacts* out_facts = nullptr);

// Produces the new content from the old; false refuses the change.
using Edit = std::function<bool(std::string_view old_content, std::string* out_new_content)>;

// Replaces the file's content with edit's result, atomically and safely
// between processes. False, with the file as it was, when any step fails.
// When the saved content may be kept as the parsed profile, it is given back
// with its facts (out_saved_facts->reusable is then true).
bool UpdateProfile(const std::string& path, const Edit& edit, std::string* out_saved = nullptr,
                   ReadFacts* out_saved_facts = nullptr);

}  // namespace zdrel::profile_file

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_FILE_H
