// The exported functions. Each checks its pointers and lengths, then runs its
// body through Guarded so that nothing but a result crosses the boundary.
#include "interface/boundary.h"
#include "profile/registry.h"
#include "values/values.h"
#include "zdrel32.h"

using zdrel::Guarded;

namespace {

// The length is signed, so zero and negative values are both refused here, before the body can use
// them as a size.
bool IsCallerBuffer(const char* buffer, int32_t length) { return buffer != nullptr && length >= 1; }

// The product-name output is optional, but when given it must be a buffer.
bool IsOptionalCallerBuffer(const char* buffer, int32_t length) {
  // A null buffer passes whatever its length, so (null, -5) is accepted as "not wanted". A real
  // buffer with length 0 is refused and fails the whole call, rather than counting as left out.
  return buffer == nullptr || length >= 1;
}

}  // namespace

extern "C" {

int32_t ZDREL_CALL UP_RegisterProduct(const char* product) {
  if (product == nullptr) return 0;
  // Capturing by reference is enough, because Guarded runs the body before it returns, while the
  // parameters are still alive.
  return Guarded([&] { return zdrel::RegisterProduct(product); });
}

int32_t ZDREL_CALL UP_SetSpecificString(const char* product, const char* key, const char* value) {
  if (product == nullptr || key == nullptr || value == nullptr) return 0;
  // Writes need the profile view as well: when it is not held, Guarded answers 0 and
  // SetSpecificString is never entered.
  return Guarded([&] { return zdrel::SetSpecificString(product, key, value); });
}

int32_t ZDREL_CALL UP_GetSpecificString(const char* product, const char* key, char* text,
                                        int32_t length, uint32_t* timestamp) {
  // timestamp is the one pointer not tested here, so a null one is handed on as it is and does not
  // fail this check.
  if (product == nullptr || key == nullptr || !IsCallerBuffer(text, length)) return 0;
  return Guarded([&] { return zdrel::GetSpecificString(product, key, text, length, timestamp); });
}

int32_t ZDREL_CALL UP_UnRegisterProduct(const char* product) {
  if (product == nullptr) return 0;
  return Guarded([&] { return zdrel::UnRegisterProduct(product); });
}

int32_t ZDREL_CALL UP_GetNewestString(const char* key, char* text, int32_t length, char* product,
                                      int32_t product_length) {
  // text is required and product is not: a null product with product_length 0 passes, while text
  // with length 0 ends the call.
  if (key == nullptr || !IsCallerBuffer(text, length) ||
      !IsOptionalCallerBuffer(product, product_length)) {
    return 0;
  }
  return Guarded([&] { return zdrel::GetNewestString(key, text, length, product, product_length); });
}

int32_t ZDREL_CALL UP_GetNewestDate(const char* key, int32_t* first, int32_t* second,
                                    int32_t* third, char* product, int32_t product_length) {
  // All three outputs must be given, even by a caller that wants one of them. A refusal here
  // leaves them unwritten.
  if (key == nullptr || first == nullptr || second == nullptr || third == nullptr ||
      !IsOptionalCallerBuffer(product, product_length)) {
    return 0;
  }
  return Guarded(
      [&] { return zdrel::GetNewestDate(key, first, second, third, product, product_length); });
}

int32_t ZDREL_CALL UP_GetNewestDouble(const char* key, double* number, char* product,
                                      int32_t product_length) {
  if (key == nullptr || number == nullptr || !IsOptionalCallerBuffer(product, product_length)) {
    return 0;
  }
  return Guarded([&] { return zdrel::GetNewestDouble(key, number, product, product_length); });
}

int32_t ZDREL_CALL UP_GetSpecificDate(const char* product, const char* key, int32_t* first,
                                      int32_t* second, int32_t* third, uint32_t* timestamp) {
  if (product == nullptr || key == nullptr || first == nullptr || second == nullptr ||
      third == nullptr) {
    return 0;
  }
  return Guarded(
      [&] { return zdrel::GetSpecificDate(product, key, first, second, third, timestamp); });
}

int32_t ZDREL_CALL UP_GetSpecificDouble(const char* product, const char* key, double* number,
                                        uint32_t* timestamp) {
  if (product == nullptr || key == nullptr || number == nullptr) return 0;
  return Guarded([&] { return zdrel::GetSpecificDouble(product, key, number, timestamp); });
}

int32_t ZDREL_CALL UP_SetSpecificDate(const char* product, const char* key, uint32_t first,
                                      uint32_t second, uint32_t third) {
  // Only the pointers are tested. The three numbers go on as given, unsigned here although the
  // date getters return them through int32_t.
  if (product == nullptr || key == nullptr) return 0;
  return Guarded([&] { return zdrel::SetSpecificDate(product, key, first, second, third); });
}

int32_t ZDREL_CALL UP_SetSpecificDouble(const char* product, const char* key, double number) {
  // Any double gets past this check, NaN and infinities included.
  if (product == nullptr || key == nullptr) return 0;
  return Guarded([&] { return zdrel::SetSpecificDouble(product, key, number); });
}

// Needs no Guarded, since it reads no profile and cannot throw. Equal stamps give 0. The
// comparison is unsigned and makes no allowance for wrapping: 0x80000000 is newer than 0x7FFFFFFF,
// but 5 is not newer than 0xFFFFFFFA.
int32_t ZDREL_CALL UP_TimestampIsNewer(uint32_t a, uint32_t b) { return a > b ? 1 : 0; }

}  // extern "C"
