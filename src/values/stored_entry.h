// A product's entry under one key, as the value readers and the newest
// queries share it: found and timed first, its value unscrambled only when
// it is wanted. A newest query walks every product and needs the value of
// one; it compares timestamps, which lie at the end of each record.
#ifndef ZDREL_VALUES_STORED_ENTRY_H
#define ZDREL_VALUES_STORED_ENTRY_H

#include <cstddef>
#include <cstdint>

#include "storedvalue/stored_value.h"

namespace zdrel {

// A key name checked and its scramble key made, once for a whole walk.
struct KeyReading {
  const char* key = nullptr;
  ScrambleKey scramble;
};
// False for a refused key name.
bool PrepareKeyReading(const char* key, KeyReading* out_reading);

struct StoredEntry {
  char text[kStoredTextArea];  // as the profile holds it, at most 255 characters
  size_t length = 0;
  uint32_t timestamp = 0;      // 0 when the record has none
};
// The product's entry under the key; false when the product is not enrolled
// or the entry is missing or empty.
bool FindStoredEntry(const char* product, const KeyReading& reading, StoredEntry* out_entry);

// The entry's value as the callers get it: text cut and copied as
// CopyToCallerBuffer does, numbers and dates read from their text (a date
// is false, with nothing written, when the text is none).
void TakeText(const StoredEntry& entry, const KeyReading& reading, char* out_text, int32_t length);
double TakeNumber(const StoredEntry& entry, const KeyReading& reading);
bool TakeDate(const StoredEntry& entry, const KeyReading& reading, int32_t* out_first,
              int32_t* out_second, int32_t* out_third);

}  // namespace zdrel

#endif  // ZDREL_VALUES_STORED_ENTRY_H
