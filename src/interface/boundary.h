// What every exported function does at the C boundary: its arguments are
// checked by the caller of Guarded, and its body runs inside Guarded, so that
// no C++ exception (an allocation failure in the file layer, say) ever
// unwinds into a C, Visual Basic or Delphi caller. A failure of any kind is
// the result 0.
//
// The body also runs on one view of the profile: all its private-profile
// reads see one version of the file, however many it makes.
#ifndef ZDREL_INTERFACE_BOUNDARY_H
#define ZDREL_INTERFACE_BOUNDARY_H

#include <cstdint>

#include "profile/private_profile.h"

namespace zdrel {

template <typename Body>
int32_t Guarded(Body body) noexcept {
  try {
    const ProfileViewScope one_version_for_this_call;
    if (!one_version_for_this_call.held()) return 0;
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace zdrel

#endif  // ZDREL_INTERFACE_BOUNDARY_H
