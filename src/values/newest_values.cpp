// The newest value of a key among all enrolled products. Each query walks
// its own product list, so queries in different threads may overlap.
#include <cstring>

#include "profile/registry.h"
#include "storedvalue/stored_value.h"
#include "values/stored_entry.h"
#include "values/value_text.h"
#include "values/values.h"

namespace zdrel {
namespace {

// Walks the products in "Products" order and keeps the first readable
// candidate, replaced only by a strictly newer one: among equal timestamps
// the product listed first wins, and a value without a timestamp (0) is
// still found when it is the only one. Timestamps are compared first;
// take(entry) reads a candidate's value only when it would be chosen, and
// may still refuse it (a text that is no date), which leaves the choice as
// it was. The outputs are written by take() each time the choice changes,
// so a query that finds nothing has written nothing.
template <typename Take>
int32_t FindNewest(const char* key, char* out_product, int32_t product_length, Take take) {
  KeyReading reading;
  if (!PrepareKeyReading(key, &reading)) return 0;
  uint32_t best_timestamp = 0;
  bool found = false;
  ProductList list;
  StoredEntry entry;
  for (const char* product = FirstProduct(&list); product != nullptr;
       product = NextProduct(&list)) {
    if (!FindStoredEntry(product, reading, &entry)) continue;
    if (found && entry.timestamp <= best_timestamp) continue;
    if (!take(entry, reading)) continue;
    best_timestamp = entry.timestamp;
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
  return FindNewest(key, out_product, product_length,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      TakeText(entry, reading, out_text, length);
                      return true;
                    });
}

int32_t GetNewestDouble(const char* key, double* out_number, char* out_product,
                        int32_t product_length) {
  return FindNewest(key, out_product, product_length,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      *out_number = TakeNumber(entry, reading);
                      return true;
                    });
}

int32_t GetNewestDate(const char* key, int32_t* out_first, int32_t* out_second,
                      int32_t* out_third, char* out_product, int32_t product_length) {
  return FindNewest(key, out_product, product_length,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      return TakeDate(entry, reading, out_first, out_second, out_third);
                    });
}

}  // namespace zdrel
