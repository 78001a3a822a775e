// Changes of a profile that go beyond one entry's value: taking entries and
// sections out, several changes at once. The tool needs them; the library's
// own calls write one entry at a time and never delete.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_EDIT_H
#define ZDREL_PRIVATEPROFILE_PROFILE_EDIT_H

#include <functional>
#include <string>

#include "privateprofile/text_encoding.h"

namespace zdrel::profile_edit {

// Edits the profile's working text (text_encoding's: the file's bytes for
// an ANSI file, UTF-8 for a marked one, whose encoding is given so that
// names can be converted with FromAnsi) and saves the result in one save,
// under the lock, with the file's encoding and mark kept. The edit sees the
// content read under the lock; it returns false to refuse, and nothing is
// written then. file_name is taken as the private-profile calls take it.
// True only when the edit agreed and the new file is safely in place.
using TextEdit = std::function<bool(text_encoding::Encoding encoding, std::string* text)>;
bool EditProfile(const char* file_name, const TextEdit& edit);

}  // namespace zdrel::profile_edit

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_EDIT_H
