// Names for the files a Windows write makes beside the profile (its copies,
// a new lock file): letters and digits that differ between processes,
// threads and calls. No secret: every such file is made with CREATE_NEW, so
// a name someone made before is skipped, never written through.
#ifndef ZDREL_PROFILE_TEMPORARY_NAME_WINDOWS_H
#define ZDREL_PROFILE_TEMPORARY_NAME_WINDOWS_H

#include <cstddef>

namespace zdrel::temporary_name {

inline constexpr size_t kRandomLength = 12;
// Names made by others are skipped; a hundred in a row mean something else
// is wrong.
inline constexpr int kAttempts = 100;

// Writes kRandomLength letters and digits, and a NUL, at out_name.
void AppendRandom(char* out_name) noexcept;

}  // namespace zdrel::temporary_name

#endif  // ZDREL_PROFILE_TEMPORARY_NAME_WINDOWS_H
