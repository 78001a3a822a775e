// The rollback journal: what makes a write in place as safe as a rename.
//
// Most writes replace the profile by renaming a whole new file over it. Some
// cannot: a directory that refuses new files while the profile itself may be
// written, a profile another program holds open without letting it be
// replaced (Windows refuses the rename then), a writer that is not the
// profile's owner (a new file would be the writer's own, and its owner would
// lose the profile). Those writes edit the profile in place, and a writer
// killed in the middle would leave it cut. So, before the first byte of the
// profile changes, the writer puts the profile's old bytes in the journal and
// flushes it; then it writes the profile and flushes it; then it empties the
// journal and flushes that. Emptying the journal is the moment the write is
// made: a journal that is not empty when nobody holds the lock is "hot", the
// leftover of a writer that died, and whoever takes the lock next puts the
// old bytes back before anything else (a reader that may not write reads
// the old bytes from the journal instead).
//
// The journal is the lock file's own content: the lock file stands beside
// the profile, every writer may write it, both sides already open it, and
// the writer holds it exclusively while its write runs, so no second file
// and no second lock are needed. A lock file is otherwise empty.
//
// A journal is whole only when its header, its length and the checksum of
// its bytes agree: a writer killed while writing the journal had not touched
// the profile yet, and its torn journal is simply emptied.
//
// The limits: a program that knows nothing of the journal (an editor, or a
// version of this library before the journal) may change the profile while
// a journal is hot, and its change is then rolled back; a reader that takes
// no lock may see a cut profile while an in-place write runs, which is why
// writes go in place only where a rename cannot serve.
#ifndef ZDREL_COMMON_ROLLBACK_JOURNAL_H
#define ZDREL_COMMON_ROLLBACK_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zdrel::rollback_journal {

// "ZDRELJRN", the old content's length and its checksum, both 64-bit
// little-endian.
inline constexpr size_t kHeaderSize = 24;

// The header of a journal holding old_content; the old content follows it.
void MakeHeader(std::string_view old_content, unsigned char (&out_header)[kHeaderSize]);

// The old content a whole journal holds; false for a torn or foreign one,
// which holds nothing to put back.
bool ReadJournal(std::string_view journal, std::string_view* out_old_content);

}  // namespace zdrel::rollback_journal

#endif  // ZDREL_COMMON_ROLLBACK_JOURNAL_H
