// What every exported function does at the C boundary: its arguments are
// checked by the caller of Guarded, and its body runs inside Guarded, so that
// no C++ exception (an allocation failure in the file layer, say) ever
// unwinds into a C, Visual Basic or Delphi caller. A failure of any kind is
// the result 0.
#ifndef ZDREL_INTERFACE_BOUNDARY_H
#define ZDREL_INTERFACE_BOUNDARY_H

#include <cstdint>

namespace zdrel {

template <typename Body>
int32_t Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace zdrel

#endif  // ZDREL_INTERFACE_BOUNDARY_H
