// The newest value of a key among all enrolled products. Each query walks
// its own product list, so queries in different threads may overlap.
#include <cstring>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "storedvalue/stored_value.h"
#include "values/kept_answer.h"
#include "values/stored_entry.h"
#include "values/value_text.h"
#include "values/values.h"

namespace zdrel {
namespace {

// The kinds of newest query: each accepts other entries, so each keeps its
// own answer.
enum class Kind { kText, kNumber, kDate };

// The question a newest query asks: the key, and the kind, which decides
// what entries it accepts.
struct NewestQuestion {
  Kind kind;
  const char* key;
};

// The answer a newest query found, as kept (values/kept_answer.h): while the
// file stays as it was, the same query takes the chosen entry again without
// walking the products. The entry is kept as the profile holds it, with its
// key's scramble, so that the query's take() turns it into its outputs
// exactly as after a walk.
struct KeptNewest {
  Kind kind = Kind::kText;
  char key[kTextArea];
  bool found = false;
  StoredEntry entry;
  ScrambleKey scramble;
  // The chosen product: in the walk's list until the answer is kept, then
  // in product.
  const char* chosen = nullptr;
  char product[kTextArea];

  bool Answers(const NewestQuestion& question) const {
    return kind == question.kind && std::strcmp(key, question.key) == 0;
  }
  // A name too long for its area is answered, not kept.
  bool Remember(const NewestQuestion& question) {
    if (!CopyName(question.key, key) || (chosen != nullptr && !CopyName(chosen, product))) return false;
    if (chosen != nullptr) chosen = product;
    kind = question.kind;
    return true;
  }
};

// Walks the products in "Products" order and keeps the first candidate
// (an enrolled product with a readable entry that accept() takes), replaced
// only by a strictly newer one: among equal timestamps the product listed
// first wins, and a value without a timestamp (0) is still found when it is
// the only one. Timestamps are compared first: an entry that would not be
// chosen cannot change the choice whether or not its product is enrolled or
// its text is of the kind asked, so enrolment and accept() are asked only of
// the entries that would be (a few of a long list, as a rule). The chosen
// product, a name in list, or null when there is none; its entry in
// out_entry.
template <typename Accept>
const char* WalkForNewest(const char* profile, const KeyReading& reading, Accept accept, ProductList* list,
                          StoredEntry* out_entry) {
  SelectedKeyBytes selected;
  SelectKeyBytes(reading.scramble, &selected);
  uint32_t best_timestamp = 0;
  StoredEntry entries[2];  // the chosen one and the one being read, by turns
  int chosen = -1;
  const char* chosen_product = nullptr;
  for (const char* product = FirstProduct(list, profile); product != nullptr; product = NextProduct(list)) {
    StoredEntry& entry = entries[chosen == 0 ? 1 : 0];
    if (!ReadEntryWithoutEnrolmentCheck(profile, product, reading, &entry)) continue;
    const uint32_t timestamp = TimestampOf(entry, selected);
    if (chosen >= 0 && timestamp <= best_timestamp) continue;
    if (!ProductIsRegistered(product, profile) || !accept(entry, reading)) continue;
    best_timestamp = timestamp;
    chosen = chosen == 0 ? 1 : 0;
    chosen_product = product;
  }
  if (chosen >= 0) *out_entry = entries[chosen];
  return chosen_product;
}

// The newest entry, walked for or kept; take() reads the chosen entry's
// value once, so a query that finds nothing writes nothing, and the outputs
// are written only when the walk no longer needs its arguments. accept() is
// asked again of a kept entry, as it is what turns some kinds' text into
// their outputs.
template <typename Accept, typename Take>
int32_t FindNewest(const char* profile, const char* key, Kind kind, char* out_product, int32_t product_length,
                   Accept accept, Take take) {
  const ProfileViewScope view;
  ProductList list;  // the chosen product's name lies in it after a walk
  return WithKeptAnswer<KeptNewest>(
      view, profile, NewestQuestion{kind, key},
      [&](KeptNewest* out_found) {
        KeyReading reading;
        out_found->found = false;
        out_found->chosen = nullptr;
        if (!PrepareKeyReading(key, &reading)) return;
        out_found->chosen = WalkForNewest(profile, reading, accept, &list, &out_found->entry);
        out_found->found = out_found->chosen != nullptr;
        out_found->scramble = reading.scramble;
      },
      [&](const KeptNewest& found) -> int32_t {
        if (!found.found) return 0;
        KeyReading reading;
        reading.key = key;
        reading.scramble = found.scramble;
        if (!accept(found.entry, reading)) return 0;
        take(found.entry, reading);
        if (out_product != nullptr) {
          CopyToCallerBuffer(found.chosen, std::strlen(found.chosen), out_product, product_length);
        }
        return 1;
      });
}

bool AnyText(const StoredEntry& /*entry*/, const KeyReading& /*reading*/) { return true; }

}  // namespace

int32_t GetNewestString(const char* key, char* out_text, int32_t length, char* out_product,
                        int32_t product_length, const char* profile) {
  return FindNewest(profile, key, Kind::kText, out_product, product_length, AnyText,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      TakeText(entry, reading, out_text, length);
                    });
}

// Any text reads as a number (one without digits as 0).
int32_t GetNewestDouble(const char* key, double* out_number, char* out_product,
                        int32_t product_length, const char* profile) {
  return FindNewest(profile, key, Kind::kNumber, out_product, product_length, AnyText,
                    [&](const StoredEntry& entry, const KeyReading& reading) {
                      *out_number = TakeNumber(entry, reading);
                    });
}

int32_t GetNewestDate(const char* key, int32_t* out_first, int32_t* out_second,
                      int32_t* out_third, char* out_product, int32_t product_length,
                      const char* profile) {
  int32_t date[3] = {};
  return FindNewest(
      profile, key, Kind::kDate, out_product, product_length,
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
