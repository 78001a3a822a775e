// Off Windows the private-profile calls are this layer's, and so is the
// view of one exported call that profile/private_profile.h declares beside
// them: the snapshot its thread pins. The first read validates the file
// once, and every read after it in the call sees that version. Our calls
// take the profile's lock themselves where they must (a save, and a read
// of a changed file), so the view always holds.
#include "privateprofile/profile_snapshot.h"
#include "profile/private_profile.h"

namespace zdrel {

// Hot: on the steady read, laid beside its other functions (profile_snapshot.h).
__attribute__((hot)) ProfileViewScope::ProfileViewScope() noexcept { profile_snapshot::EnterView(); }

__attribute__((hot)) ProfileViewScope::~ProfileViewScope() { profile_snapshot::LeaveView(); }

bool ProfileViewScope::held() const noexcept { return true; }

// The number of the snapshot the view pins, or before its first read of the
// profile the one its thread last took while the stamp proves it current: a
// snapshot is taken again only while its stamp proves it current, and each
// one read gets a number of its own.
__attribute__((hot)) unsigned long long ProfileVersion(const ProfileViewScope& view, const char* file_name) noexcept {
  try {
    return profile_snapshot::CurrentVersion(view, file_name);
  } catch (...) {
    return 0;
  }
}

}  // namespace zdrel
