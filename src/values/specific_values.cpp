// One product's values: text is the base form, numbers and dates are written
// as text and converted when read. Every write is stamped with the time.
#include <cstring>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "storedvalue/stored_value.h"
#include "values/kept_answer.h"
#include "values/clock.h"
#include "values/stored_entry.h"
#include "values/value_text.h"
#include "values/values.h"

namespace zdrel {
namespace {

// A byte from 1 to 31 would not come back as itself: the scrambler only
// round-trips bytes from 32 up (a tab reads back as 233).
bool HoldsControlByte(const char* value) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(value); *c != 0; ++c) {
    if (*c < 32) return true;
  }
  return false;
}

// The time of writing with the most digits, as the clock caps later times:
// a value whose record fits with it fits whenever it is written.
constexpr uint32_t kWidestTimestamp = 4294967295u;  // 2^32 - 1, ten digits
// The longest such value, as the message below gives it: kMaxRecordText
// less "[", ten digits and "]".
static_assert(kMaxRecordText - 12 == 240);

// The entry's value cut to area_size - 1 characters, and its timestamp.
void CopyValue(const StoredEntry& entry, const KeyReading& reading, char* out_area, int32_t area_size,
               uint32_t* out_timestamp) {
  char record_text[kTextArea];
  UnwrapWithKey(entry.text, entry.length, reading.scramble, record_text);
  const SplitRecord split = SplitRecordText(record_text);
  CopyToCallerBuffer(record_text, split.value_length, out_area, area_size);
  if (out_timestamp != nullptr) *out_timestamp = split.timestamp;
}

// The question a get asks: exactly these names.
struct TextQuestion {
  const char* product;
  const char* key;
};

// The answer GetSpecificString found, as kept (values/kept_answer.h): a
// product that asks again for the same value while the file stays as it was
// gets it without the enrolment lookup, the value's lookup, the scramble
// key and the unscrambling, which are most of a steady read. The small
// fields come first, beside the names' beginnings, so that a steady read
// touches few cache lines.
struct KeptText {
  bool found = false;
  uint32_t timestamp = 0;
  size_t value_length = 0;
  char product[kTextArea] = {};
  char key[kTextArea] = {};
  char value[kTextArea] = {};

  bool Answers(const TextQuestion& question) const {
    return std::strcmp(product, question.product) == 0 && std::strcmp(key, question.key) == 0;
  }
  bool Remember(const TextQuestion& question) {
    return CopyName(question.product, product) && CopyName(question.key, key);
  }
};

// The reading of a value as GetSpecificString makes it: whether the product
// is enrolled and its entry there, and the entry's text and timestamp.
void ReadText(const char* product, const char* key, const char* profile, KeptText* out_read) {
  KeyReading reading;
  StoredEntry entry;
  out_read->found = PrepareKeyReading(key, &reading) && ReadEntryOfEnrolledProduct(profile, product, reading, &entry);
  if (!out_read->found) return;
  char record_text[kTextArea];
  UnwrapWithKey(entry.text, entry.length, reading.scramble, record_text);
  const SplitRecord split = SplitRecordText(record_text);
  std::memcpy(out_read->value, record_text, split.value_length);
  out_read->value[split.value_length] = '\0';
  out_read->value_length = split.value_length;
  out_read->timestamp = split.timestamp;
}

int32_t GiveText(const KeptText& reading, char* out_text, int32_t length, uint32_t* out_timestamp) {
  if (!reading.found) return 0;
  CopyToCallerBuffer(reading.value, reading.value_length, out_text, length);
  if (out_timestamp != nullptr) *out_timestamp = reading.timestamp;
  return 1;
}

}  // namespace

bool CopyName(const char* name, char (&out_area)[kTextArea]) {
  const size_t length = strnlen(name, kTextArea);
  if (length == kTextArea) return false;
  std::memcpy(out_area, name, length + 1);
  return true;
}

const char* ValueTextProblem(const char* value) {
  if (value == nullptr) return "there is none";
  if (HoldsControlByte(value)) return "it holds a control byte (1 to 31), which would not read back";
  char record_text[kTextArea];
  if (!RecordText(value, kWidestTimestamp, record_text)) return "it is too long to store (at most 240 characters)";
  return nullptr;
}

bool PrepareKeyReading(const char* key, KeyReading* out_reading) {
  if (!IsValidKeyName(key) || !MakeScrambleKey(key, &out_reading->scramble)) return false;
  out_reading->key = key;
  return true;
}

bool ReadEntryOfEnrolledProduct(const char* profile, const char* product,
                                const KeyReading& reading, StoredEntry* out_entry) {
  return ProductIsRegistered(product, profile) &&
         ReadEntryWithoutEnrolmentCheck(profile, product, reading, out_entry);
}

bool ReadEntryWithoutEnrolmentCheck(const char* profile, const char* product,
                                    const KeyReading& reading, StoredEntry* out_entry) {
  out_entry->text[0] = '\0';
  const uint32_t count = GetPrivateProfileStringA(product, reading.key, "", out_entry->text,
                                                  sizeof out_entry->text, profile);
  // A damaged file may hold a zero byte within a value: the entry ends there.
  out_entry->length = strnlen(out_entry->text, count < kMaxEntryText ? count : kMaxEntryText);
  return out_entry->length != 0;
}

uint32_t TimestampOf(const StoredEntry& entry, const SelectedKeyBytes& selected) {
  return StoredTimestamp(entry.text, entry.length, selected);
}

void TakeText(const StoredEntry& entry, const KeyReading& reading, char* out_text, int32_t length,
              uint32_t* out_timestamp) {
  CopyValue(entry, reading, out_text, length, out_timestamp);
}

double TakeNumber(const StoredEntry& entry, const KeyReading& reading, uint32_t* out_timestamp) {
  char number_text[kNumberTextArea];
  CopyValue(entry, reading, number_text, sizeof number_text, out_timestamp);
  return ParseNumberText(number_text);
}

bool TakeDate(const StoredEntry& entry, const KeyReading& reading, int32_t* out_first,
              int32_t* out_second, int32_t* out_third, uint32_t* out_timestamp) {
  char date_text[kNumberTextArea];
  CopyValue(entry, reading, date_text, sizeof date_text, out_timestamp);
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  if (!ParseDateText(date_text, &first, &second, &third)) return false;
  *out_first = static_cast<int32_t>(first);
  *out_second = static_cast<int32_t>(second);
  *out_third = static_cast<int32_t>(third);
  return true;
}

int32_t SetSpecificString(const char* product, const char* key, const char* value,
                          const char* profile, uint32_t* out_written_at) {
  if (!IsValidProductName(product) || !IsValidKeyName(key) || HoldsControlByte(value)) return 0;
  const uint32_t timestamp = CurrentTimestamp();
  char record_text[kTextArea];
  char stored_text[kTextArea];
  if (!RecordText(value, timestamp, record_text) || !WrapStoredValue(record_text, key, stored_text)) return 0;
  // The enrolment is looked at by the write itself, under its lock.
  if (!WriteWhileEnrolled(product, product, key, stored_text, profile)) return 0;
  if (out_written_at != nullptr) *out_written_at = timestamp;
  return 1;
}

int32_t SetSpecificDouble(const char* product, const char* key, double number,
                          const char* profile) {
  char number_text[kNumberTextArea];
  if (!FormatNumberText(number, number_text)) return 0;
  return SetSpecificString(product, key, number_text, profile);
}

int32_t SetSpecificDate(const char* product, const char* key, uint32_t first, uint32_t second,
                        uint32_t third, const char* profile) {
  char date_text[kNumberTextArea];
  FormatDateText(first, second, third, date_text);
  return SetSpecificString(product, key, date_text, profile);
}

// Hot: a steady read runs little more than this and the layer's check of
// the file, and the linker lays the functions marked so side by side, where
// the few lines they need after the system call are fetched again together.
__attribute__((hot)) int32_t GetSpecificString(const char* product, const char* key, char* out_text, int32_t length,
                                              uint32_t* out_timestamp, const char* profile) {
  const ProfileViewScope view;
  return WithKeptAnswer<KeptText>(
      view, profile, TextQuestion{product, key},
      [&](KeptText* out_read) { ReadText(product, key, profile, out_read); },
      [&](const KeptText& reading) { return GiveText(reading, out_text, length, out_timestamp); });
}

int32_t GetSpecificDouble(const char* product, const char* key, double* out_number,
                          uint32_t* out_timestamp, const char* profile) {
  KeyReading reading;
  StoredEntry entry;
  if (!PrepareKeyReading(key, &reading) || !ReadEntryOfEnrolledProduct(profile, product, reading, &entry)) {
    return 0;
  }
  *out_number = TakeNumber(entry, reading, out_timestamp);
  return 1;
}

// The timestamp is stored before the text is found not to be a date; the
// components only when it is one.
int32_t GetSpecificDate(const char* product, const char* key, int32_t* out_first,
                        int32_t* out_second, int32_t* out_third, uint32_t* out_timestamp,
                        const char* profile) {
  KeyReading reading;
  StoredEntry entry;
  if (!PrepareKeyReading(key, &reading) || !ReadEntryOfEnrolledProduct(profile, product, reading, &entry)) {
    return 0;
  }
  return TakeDate(entry, reading, out_first, out_second, out_third, out_timestamp) ? 1 : 0;
}

}  // namespace zdrel
