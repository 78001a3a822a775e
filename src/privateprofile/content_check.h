// Whether a rewritten profile holds what it should: every entry of the old
// one, and the edit.
//
// A writer that has someone else rewrite a file (Windows' profile service
// rewriting the copy it is given) cannot take that someone's word for it:
// the service reports success on a full disk and leaves the file cut. So
// the writer keeps the old bytes, reads the rewritten ones back, and
// compares them as a reader sees them before it lets them take the
// profile's place.
//
// Pure, like ini_text and text_encoding, over which it is built; the Windows
// module takes the three without the rest of the layer.
#ifndef ZDREL_PRIVATEPROFILE_CONTENT_CHECK_H
#define ZDREL_PRIVATEPROFILE_CONTENT_CHECK_H

#include <optional>
#include <string_view>

namespace zdrel::content_check {

// True when new_bytes, read as a reader reads them (in the file's encoding,
// blanks and one pair of quotes off), holds every entry and every comment
// of old_bytes' sections in the same order with the same text, and the one
// edit on top: section/key reads value, or, with no value, the key (with
// no key, the section) is gone. The names and the value are the caller's
// Windows-1252 text, the bytes are the files' own. Lines of the edited key
// (of the section, for a removed section) are left out of the comparison
// wherever they stand, as are blank lines, line ends, the spacing around
// names, values and comments, and lines before the first section, which a
// rewrite may lay out anew. False as well where memory runs out: a check
// that cannot be made refuses.
bool HoldsOldContentWithEntry(std::string_view old_bytes, std::string_view new_bytes, std::string_view section,
                              std::optional<std::string_view> key, std::optional<std::string_view> value) noexcept;

}  // namespace zdrel::content_check

#endif  // ZDREL_PRIVATEPROFILE_CONTENT_CHECK_H
