// On Windows the private-profile calls are kernel32's, which keep their own
// view of the file: one view per exported call is then nothing to do.
#include "profile/private_profile.h"

namespace zdrel {

ProfileViewScope::ProfileViewScope() noexcept = default;
ProfileViewScope::~ProfileViewScope() = default;

}  // namespace zdrel
