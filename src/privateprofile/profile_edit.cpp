/*
 * Both entry points end in profile_file::UpdateProfile, which runs the edit under the lock;
 * EditProfile only wraps its in-place edit as a Rewrite.
 */
#include "privateprofile/profile_edit.h"

#include "privateprofile/profile_location.h"
#include "privateprofile/profile_snapshot.h"

namespace zdrel::profile_edit {

bool RewriteProfile(const char* file_name, const Rewrite& rewrite, profile_file::WhenMissing when_missing) {
  std::string path;
  if (!profile_location::ProfilePath(file_name, &path)) return false;
  profile_snapshot::AfterWrite();
  // UpdateProfile calls this lambda again when the lock was lost or the file went stale, so a
  // rewrite must give the right result when run twice.
  return profile_file::UpdateProfile(
      path,
      [&](std::string_view old_content, std::string* out_new_content) {
        // A file without a byte-order mark is edited as it stands: no copy
        // to decode it into and none to encode it back from.
        if (text_encoding::EncodingOf(old_content) == text_encoding::Encoding::kAnsi) {
          return rewrite(text_encoding::Encoding::kAnsi, old_content, out_new_content);
        }
        text_encoding::WorkingText profile = text_encoding::Decode(old_content);
        std::string new_text;
        // The result goes to a separate string because the rewrite is still reading a view of
        // profile.text.
        if (!rewrite(profile.encoding, profile.text, &new_text)) return false;
        profile.text = std::move(new_text);
        *out_new_content = text_encoding::Encode(profile);
        return true;
      },
      when_missing);
}

// With when_missing left at kCreate, a missing profile reaches the edit as empty text.
bool EditProfile(const char* file_name, const TextEdit& edit) {
  return RewriteProfile(file_name, [&](text_encoding::Encoding encoding, std::string_view text, std::string* out_text) {
    out_text->assign(text);
    return edit(encoding, out_text);
  });
}

}  // namespace zdrel::profile_edit
