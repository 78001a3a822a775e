// The one write path of the layer: the profile found, the kept parse let
// go, the file decoded, edited, encoded and saved in one save under the
// lock (profile_file::UpdateProfile), with the file's encoding and mark
// kept. The four calls' writes of one entry and the tool's changes that go
// beyond one entry (taking entries and sections out, several at once) are
// each an edit given to it.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_EDIT_H
#define ZDREL_PRIVATEPROFILE_PROFILE_EDIT_H

#include <functional>
#include <string>
#include <string_view>

#include "privateprofile/profile_file.h"
#include "privateprofile/text_encoding.h"

namespace zdrel::profile_edit {

// Makes the new working text from the old (text_encoding's: the file's
// bytes for an ANSI file, UTF-8 for a marked one, whose encoding is given
// so that names can be converted with FromAnsi). The edit sees the content
// read under the lock; it returns false to refuse, and nothing is written
// then. An ANSI file's text is its own bytes, handed over without a copy.
using Rewrite = std::function<bool(text_encoding::Encoding encoding, std::string_view text, std::string* out_text)>;
// True only when the edit agreed and the new file is safely in place.
// file_name is taken as the private-profile calls take it.
bool RewriteProfile(const char* file_name, const Rewrite& rewrite,
                    profile_file::WhenMissing when_missing = profile_file::WhenMissing::kCreate);

// The same with an edit that changes the working text in place.
using TextEdit = std::function<bool(text_encoding::Encoding encoding, std::string* text)>;
bool EditProfile(const char* file_name, const TextEdit& edit);

}  // namespace zdrel::profile_edit

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_EDIT_H
