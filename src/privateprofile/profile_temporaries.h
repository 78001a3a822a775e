// A native save's temporaries, named and swept as common/profile_sharing.h
// says: the new file a save writes before its rename, and the ones writers
// killed before left behind.
#ifndef ZDREL_PRIVATEPROFILE_PROFILE_TEMPORARIES_H
#define ZDREL_PRIVATEPROFILE_PROFILE_TEMPORARIES_H

#include <string>

namespace zdrel::profile_temporaries {

// A new file beside the profile at path (links resolved), created
// exclusively, for writing, under a name nobody can predict; its name in
// *out_temporary_path. -1 with errno on a failure.
int Create(const std::string& path, std::string* out_temporary_path);

// Removes the temporaries beside the profile at path that no writer can
// still be at work on, listing them through directory_fd (the profile's
// directory, open; nothing is done when it is -1). Called by the writer that
// holds the lock; what cannot be removed is left.
void RemoveStale(const std::string& path, int directory_fd);

}  // namespace zdrel::profile_temporaries

#endif  // ZDREL_PRIVATEPROFILE_PROFILE_TEMPORARIES_H
