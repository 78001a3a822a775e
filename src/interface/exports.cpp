// The exported functions. Each checks its pointers and lengths, then runs its
// body through Guarded so that nothing but a result crosses the boundary.
#include "interface/boundary.h"
#include "profile/registry.h"
#include "zdrel32.h"

using zdrel::Guarded;

extern "C" {

int32_t ZDREL_CALL UP_RegisterProduct(const char* product) {
  if (product == nullptr) return 0;
  return Guarded([&] { return zdrel::RegisterProduct(product); });
}

int32_t ZDREL_CALL UP_UnRegisterProduct(const char* product) {
  if (product == nullptr) return 0;
  return Guarded([&] { return zdrel::UnRegisterProduct(product); });
}

int32_t ZDREL_CALL UP_TimestampIsNewer(uint32_t a, uint32_t b) { return a > b ? 1 : 0; }

}  // extern "C"
