/*
 * Resolves a profile name to a path and runs the caller's edit on the decoded text within
 * UpdateProfile's locked save.
 */
#include "privateprofile/profile_edit.h"

#include "privateprofile/profile_file.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/profile_snapshot.h"

namespace zdrel::profile_edit {

bool EditProfile(const char* file_name, const TextEdit& edit) {
  std::string path;
  if (!profile_location::ProfilePath(file_name, &path)) return false;
  profile_snapshot::AfterWrite();
  // A lock lost mid-save makes UpdateProfile call this again with freshly read content, so edit
  // must tolerate repeated runs.
  return profile_file::UpdateProfile(path, [&](std::string_view old_content, std::string* out_new_content) {
    text_encoding::WorkingText profile = text_encoding::Decode(old_content);
    if (!edit(profile.encoding, &profile.text)) return false;
    *out_new_content = text_encoding::Encode(profile);
    return true;
  });
}

}  // namespace zdrel::profile_edit
