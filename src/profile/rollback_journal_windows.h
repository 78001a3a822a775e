// The rollback journal on disk, on Windows: common/rollback_journal.h says
// what it is for and what it holds. Every function here runs under the
// profile's lock, on the lock file's handle, open for reading and writing.
#ifndef ZDREL_PROFILE_ROLLBACK_JOURNAL_WINDOWS_H
#define ZDREL_PROFILE_ROLLBACK_JOURNAL_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace zdrel::journal_file {

// The file's whole content into out_content; false when it cannot be read
// (ERROR_FILE_NOT_FOUND is then the last error for a missing file).
bool ReadWholeFile(const char* path, std::string* out_content) noexcept;

// content written over the file at path from its start, the rest cut off,
// and flushed.
bool WriteWholeFile(const char* path, std::string_view content) noexcept;

// Puts a hot journal's old content back into the profile at profile_path
// and empties the journal; a torn journal is emptied. True when no journal
// is left. An empty lock file costs one size query.
bool RollBack(HANDLE lock_file, const char* profile_path) noexcept;

// The profile's old content into the journal, flushed.
bool Begin(HANDLE lock_file, std::string_view old_content) noexcept;

// The journal emptied and flushed: the write in place is made.
bool Clear(HANDLE lock_file) noexcept;

}  // namespace zdrel::journal_file

#endif  // ZDREL_PROFILE_ROLLBACK_JOURNAL_WINDOWS_H
