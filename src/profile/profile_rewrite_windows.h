// The whole text of a profile made again on Windows (the tool's edits: keys
// and sections taken out, documents loaded, products copied), under the
// view's lock between processes and through the same way as the four calls'
// writes (private_profile_windows.cpp): a copy for its maker alone, given
// the profile's rights, flushed and renamed over the profile, and where no
// rename can serve, in place under the rollback journal. Windows only.
#ifndef ZDREL_PROFILE_PROFILE_REWRITE_WINDOWS_H
#define ZDREL_PROFILE_PROFILE_REWRITE_WINDOWS_H

#include <functional>
#include <string>

namespace zdrel {

// The new bytes from the old ones (empty where there is no profile yet);
// false refuses the edit, and nothing is written.
using WholeProfileEdit = std::function<bool(const std::string& old_bytes, std::string* out_new_bytes)>;

// The profile at path (a full path) rewritten by edit, which may be called
// again on the profile's bytes at the time when another writer took the lock
// from under the first attempt. True only when the new profile is safely in
// place.
bool RewriteProfile(const char* path, const WholeProfileEdit& edit) noexcept;

}  // namespace zdrel

#endif  // ZDREL_PROFILE_PROFILE_REWRITE_WINDOWS_H
