// Off Windows the private-profile calls are ours (src/privateprofile/), and
// the view of one exported call is the snapshot its thread pins: the first
// read validates the file once, and every read after it in the call sees
// that version. Our calls take the profile's lock themselves where they
// must (a save, and a read of a changed file), so the view always holds.
#include "privateprofile/profile_snapshot.h"
#include "profile/private_profile.h"

namespace zdrel {

ProfileViewScope::ProfileViewScope() noexcept { profile_snapshot::EnterView(); }

ProfileViewScope::~ProfileViewScope() { profile_snapshot::LeaveView(); }

bool ProfileViewScope::held() const noexcept { return true; }

}  // namespace zdrel
