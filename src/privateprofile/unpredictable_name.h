// Names no one else can predict, for the files a save makes beside the
// profile (its temporaries, a replacement lock file): created exclusively
// under such a name, a file can be neither stopped nor written through by
// a name someone made beforehand.
#ifndef ZDREL_PRIVATEPROFILE_UNPREDICTABLE_NAME_H
#define ZDREL_PRIVATEPROFILE_UNPREDICTABLE_NAME_H

#include <string>

namespace zdrel::unpredictable_name {

// Attempts at a fresh unpredictable name before a caller gives up: names
// another user made beforehand are skipped, and a hundred of them in a row
// mean something else is wrong.
inline constexpr int kAttempts = 100;

// Appends twelve letters and digits to *name that no one can predict
// (62^12: no name another user can guess), drawn from a key the kernel
// gives the process once; false when the random source fails.
bool Append(std::string* name);

}  // namespace zdrel::unpredictable_name

#endif  // ZDREL_PRIVATEPROFILE_UNPREDICTABLE_NAME_H
