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

// Walks the products in "Products" order and keeps the first candidate
// (an enrolled product with a readable entry that accept() takes), replaced
// only by a strictly newer one: among equal timestamps the product listed
// first wins, and a value without a timestamp (0) is still found when it is
// the only one. Timestamps are compared first: an entry that would not be
// chosen cannot change the choice whether or not its product is enrolled or
// its text is of the kind asked, so enrolment and accept() are asked only of
// the entries that would be (a few of a long list, as a rule). take() reads
// the chosen entry's value once, after the walk, so a query that finds
// nothing writes nothing, and the outputs are written only when the walk no
// longer needs its arguments.
template <typename Accept, typename Take>
int32_t FindNewest(const char* profile, const char* key, char* out_product, int32_t product_length,
                   Accept accept, Take take) {
  KeyReading reading;
  if (!PrepareKeyReading(key, &reading)) return 0;
  SelectedKeyBytes selected;
  SelectKeyBytes(reading.scramble, &selected);
  uint32_t best_timestamp = 0;
  StoredEntry entries[2];  // the chosen one and the one being read, by turns
  int chosen = -1;
  const char* chosen_product = nullptr;
  ProductList list;
  for (const char* product = FirstProduct(&list, profile); product != nullptr;
       product = NextProduct(&list)) {
    StoredEntry& entry = entries[chosen == 0 ? 1 : 0];
    if (!ReadEntryWithoutEnrolmentCheck(profile, product, reading, &entry)) continue;
    const uint32_t timestamp = TimestampOf(entry, selected);
    if (chosen >= 0 && timestamp <= best_timestamp) continue;
    if (!ProductIsRegistered(product, profile) || !accept(entry, reading)) continue;
    best_timestamp = timestamp;
    chosen = chosen == 0 ? 1 : 0;
    chosen_product = product;  // the list outlives the walk
  }
  if (chosen < 0) return 0;
  take(entries[chosen], reading);
  if (out_product != nullptr) {
    CopyToCallerBuffer(chosen_product, std::strlen(chosen_product), out_product, product_length);
  }
  return 1;
}

bool AnyText(const StoredEntry& /*entry*/, const KeyReading& /*reading*/) { return true; }

}  // namespace

int32_t GetNewestString(const char* key, char* out_text, int32_t length, char* out_product,
                        int32_t product_length, const char* profile) {
  return FindNewest(profile, key, out_product, product_length, AnyText,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      TakeText(entry, reading, out_text, length);
                    });
}

// Any text reads as a number (one without digits as 0).
int32_t GetNewestDouble(const char* key, double* out_number, char* out_product,
                        int32_t product_length, const char* profile) {
  return FindNewest(profile, key, out_product, product_length, AnyText,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      *out_number = TakeNumber(entry, reading);
                    });
}

int32_t GetNewestDate(const char* key, int32_t* out_first, int32_t* out_second,
                      int32_t* out_third, char* out_product, int32_t product_length,
                      const char* profile) {
  int32_t date[3] = {};
  return FindNewest(
      profile, key, out_product, product_length,
      [&](const StoredEntry& entry, const KeyReading& reading) {
        return TakeDate(entry, reading, &date[0], &date[1], &date[2]);
      },
      [&](const StoredEntry& /*entry*/, const KeyReading& /*reading*/) {
        *out_first = date[0];
        *out_second = date[1];
        *out_third = date[2];
      });
}

}  // namespace zdrel
