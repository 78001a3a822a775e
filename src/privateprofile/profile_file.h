// Reading a profile file, and replacing it safely: under the profile's lock,
// through a new file in the same directory, flushed and renamed over it.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_FILE_H
#define ZDREL_PRIVATEPROFILE_PROFILE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/profile_limits.h"
#include "privateprofile/file_stamp.h"

namespace zdrel::profile_file {

// A profile larger than this is refused rather than read.
using zdrel::kMaxProfileSize;

// The file's whole content; a missing file reads as empty. False when the
// file exists but cannot be read, is no regular file or is too large.
bool ReadProfile(const std::string& path, std::string* out_content, file_stamp::ReadFacts* out_facts = nullptr);

// Produces the new content from the old; false refuses the change.
using Edit = std::function<bool(std::string_view old_content, std::string* out_new_content)>;

// Whether a save may make the profile (and its directory) when there is none.
enum class WhenMissing {
  kCreate,
  // An edit that can only hold for content the file has: a missing profile
  // is refused before anything, its directory or lock file, is made.
  kRefuse,
};

// Replaces the file's content with edit's result, atomically and safely
// between processes, and flushed to disk when it returns. False, with the
// file as it was, when any step fails, and when the new content would be
// over kMaxProfileSize.
bool UpdateProfile(const std::string& path, const Edit& edit, WhenMissing when_missing = WhenMissing::kCreate);

}  // namespace zdrel::profile_file

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_FILE_H
