// Off Windows the private-profile calls are this layer's, and so is the
// view of one exported call that profile/private_profile.h declares beside
// them: the snapshot its thread pins. The first read validates the file
// once, and every read after it in the call sees that version. Our calls
// take the profile's lock themselves where they must (a save, and a read
// of a changed file), so the view always holds.
#include "privateprofile/profile_snapshot.h"
#include "profile/private_profile.h"

namespace zdrel {

ProfileViewScope::ProfileViewScope() noexcept { profile_snapshot::EnterView(); }

ProfileViewScope::~ProfileViewScope() { profile_snapshot::LeaveView(); }

bool ProfileViewScope::held() const noexcept { return true; }

}  // namespace zdrel
