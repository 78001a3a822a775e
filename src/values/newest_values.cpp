// The newest value of a key among all enrolled products. Each query walks
// its own product list, so queries in different threads may overlap.
#include <cstring>

#include "profile/registry.h"
#include "storedvalue/stored_value.h"
#include "values/value_text.h"
#include "values/values.h"

namespace zdrel {
namespace {

// Runs read(product, &timestamp) for every product in "Products" order and
// keeps the first readable candidate, replaced only by a strictly newer
// one: among equal timestamps the product listed first wins, and a value
// without a timestamp (0) is still found when it is the only one. The
// outputs are written by keep() each time the choice changes, so a query
// that finds nothing has written nothing.
template <typename Read, typename Keep>
int32_t FindNewest(const char* key, char* out_product, int32_t product_length, Read read,
                   Keep keep) {
  if (!IsValidKeyName(key)) return 0;
  uint32_t best_timestamp = 0;
  bool found = false;
  ProductList list;
  for (const char* product = FirstProduct(&list); product != nullptr;
       product = NextProduct(&list)) {
    uint32_t timestamp = 0;
    if (!read(product, &timestamp)) continue;
    if (found && timestamp <= best_timestamp) continue;
    best_timestamp = timestamp;
    keep();
    if (out_product != nullptr) {
      CopyToCallerBuffer(product, std::strlen(product), out_product, product_length);
    }
    found = true;
  }
  return found ? 1 : 0;
}

}  // namespace

int32_t GetNewestString(const char* key, char* out_text, int32_t length, char* out_product,
                        int32_t product_length) {
  char candidate[kStoredTextArea];
  return FindNewest(
      key, out_product, product_length,
      [&](const char* product, uint32_t* timestamp) {
        return GetSpecificString(product, key, candidate, sizeof candidate, timestamp) == 1;
      },
      [&] { CopyToCallerBuffer(candidate, std::strlen(candidate), out_text, length); });
}

int32_t GetNewestDouble(const char* key, double* out_number, char* out_product,
                        int32_t product_length) {
  double candidate = 0.0;
  return FindNewest(
      key, out_product, product_length,
      [&](const char* product, uint32_t* timestamp) {
        return GetSpecificDouble(product, key, &candidate, timestamp) == 1;
      },
      [&] { *out_number = candidate; });
}

int32_t GetNewestDate(const char* key, int32_t* out_first, int32_t* out_second,
                      int32_t* out_third, char* out_product, int32_t product_length) {
  int32_t candidate[3] = {};
  return FindNewest(
      key, out_product, product_length,
      [&](const char* product, uint32_t* timestamp) {
        return GetSpecificDate(product, key, &candidate[0], &candidate[1], &candidate[2],
                               timestamp) == 1;
      },
      [&] {
        *out_first = candidate[0];
        *out_second = candidate[1];
        *out_third = candidate[2];
      });
}

}  // namespace zdrel
