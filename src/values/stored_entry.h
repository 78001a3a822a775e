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
  char text[kTextArea];  // as the profile holds it, at most 255 characters
  size_t length = 0;
};
// The product's entry under the key in the profile named; false when the product is not enrolled
// or the entry is missing or empty.
bool ReadEntryOfEnrolledProduct(const char* profile, const char* product,
                                const KeyReading& reading, StoredEntry* out_entry);
// The same without the enrolment check, for a walk that asks it only of the
// entries that would be chosen.
bool ReadEntryWithoutEnrolmentCheck(const char* profile, const char* product,
                                    const KeyReading& reading, StoredEntry* out_entry);
// Its timestamp (0 when the record has none), read from the text's end
// alone: what a newest query compares before it needs any value. The key
// bytes are selected once for the walk (SelectKeyBytes).
uint32_t TimestampOf(const StoredEntry& entry, const SelectedKeyBytes& selected);

// The entry's value as the callers get it: text cut and copied as
// CopyToCallerBuffer does, numbers and dates read from their text (a date
// is false, with nothing written, when the text is none). Each gives the
// record's timestamp too, where asked, found on the way.
void TakeText(const StoredEntry& entry, const KeyReading& reading, char* out_text, int32_t length,
              uint32_t* out_timestamp = nullptr);
double TakeNumber(const StoredEntry& entry, const KeyReading& reading, uint32_t* out_timestamp = nullptr);
bool TakeDate(const StoredEntry& entry, const KeyReading& reading, int32_t* out_first,
              int32_t* out_second, int32_t* out_third, uint32_t* out_timestamp = nullptr);

// A name copied into a kept answer's area, for the readers that keep what
// they found between calls; false, with nothing kept, when it does not fit.
bool CopyName(const char* name, char (&out_area)[kTextArea]);

}  // namespace zdrel

#endif  // ZDREL_VALUES_STORED_ENTRY_H
