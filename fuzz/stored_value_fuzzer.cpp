// Unwrapping and splitting arbitrary entry texts under arbitrary key names,
// as a hand-edited or damaged profile hands them to the readers. Input: the
// key name, a zero byte, then the entry text. Wrapping what was unwrapped
// must give a text that unwraps to the same record, and the timestamp read
// from the text's end alone must be the record's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "storedvalue/stored_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zdrel::fuzz::FuzzInput input(data, size);
  const zdrel::fuzz::ExactCopy key_name(input.Field());
  const zdrel::fuzz::ExactCopy entry_text(input.Rest());

  char record[zdrel::kTextArea];
  if (!zdrel::UnwrapStoredValue(entry_text.c_str(), key_name.c_str(), record)) return 0;
  const zdrel::SplitRecord split = zdrel::SplitRecordText(record);
  if (split.value_length > std::strlen(record)) std::abort();
  // The timestamp read alone from the end of the text is the one the whole
  // record gives, and a key made once unwraps as the name does.
  zdrel::ScrambleKey key;
  const size_t length = strnlen(entry_text.c_str(), zdrel::kMaxEntryText);
  if (zdrel::MakeScrambleKey(key_name.c_str(), &key)) {
    if (zdrel::StoredTimestamp(entry_text.c_str(), length, key) != split.timestamp) std::abort();
    zdrel::SelectedKeyBytes selected;
    zdrel::SelectKeyBytes(key, &selected);
    if (zdrel::StoredTimestamp(entry_text.c_str(), length, selected) != split.timestamp) std::abort();
    char with_key[zdrel::kTextArea];
    zdrel::UnwrapWithKey(entry_text.c_str(), length, key, with_key);
    if (std::strcmp(with_key, record) != 0) std::abort();
  }

  // A record of printable bytes wraps and unwraps to itself.
  for (const char* c = record; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 32) return 0;
  }
  char stored[zdrel::kTextArea];
  if (!zdrel::WrapStoredValue(record, key_name.c_str(), stored)) return 0;
  char again[zdrel::kTextArea];
  if (!zdrel::UnwrapStoredValue(stored, key_name.c_str(), again) || std::strcmp(again, record) != 0) {
    std::abort();
  }
  return 0;
}
