// The text of one stored value: the record text (value and time of writing)
// scrambled into printable bytes behind the marker "~~", and back.
//
// The stored texts are byte-exact to the formulas below, so that profiles
// written by every build of this library read in every other. All work is
// done in fixed areas of kTextArea bytes; nothing here allocates.
#ifndef ZDREL_STOREDVALUE_STORED_VALUE_H
#define ZDREL_STOREDVALUE_STORED_VALUE_H

#include <cstddef>
#include <cstdint>

#include "common/profile_limits.h"

namespace zdrel {

inline constexpr char kStoredMarker[] = "~~";
inline constexpr size_t kStoredMarkerLength = 2;

// value, "[", the timestamp in decimal, "]". False when that would be longer
// than kMaxRecordText; out_record is then unspecified.
bool RecordText(const char* value, uint32_t timestamp, char (&out_record)[kTextArea]);

// Each key-name byte with a-z made upper case and the top bit set, so that
// key names differing only in the case of ASCII letters scramble alike.
struct ScrambleKey {
  unsigned char bytes[kMaxScrambleKey];
  size_t length = 0;
  // 65536 / length + 1: b mod length for a byte b is then a multiply and a
  // shift instead of a division, and exact, as b * length < 65536.
  uint32_t reciprocal = 0;
  unsigned char ByteSelectedBy(unsigned char b) const {
    const uint32_t quotient = (b * reciprocal) >> 16;
    return bytes[b - quotient * length];
  }
};
// False for an empty key name (the formulas divide by its length) or one
// longer than 255 characters.
bool MakeScrambleKey(const char* key_name, ScrambleKey* out_key);

// Every byte after the first is moved by the key byte that the scrambled
// byte before it selects: E[i] = ((K[E[i-1] mod L] + P[i] - 32) mod 224) + 32.
void ScrambleText(const unsigned char* text, size_t length, const ScrambleKey& key,
                  unsigned char* out_scrambled);
// The inverse, for texts of bytes 32 to 255; a byte b from 1 to 31 comes
// back as b + 224. out_text may be the same area as scrambled.
void UnscrambleText(const unsigned char* scrambled, size_t length, const ScrambleKey& key,
                    unsigned char* out_text);

// "~~" and the scrambled lead character and record text. False, with nothing
// to write, for a record text over kMaxRecordText or a refused key name.
bool WrapStoredValue(const char* record_text, const char* key_name,
                     char (&out_stored)[kTextArea]);
// The same with a chosen lead character (32 to 127), for known answers.
bool WrapStoredValueWithLead(const char* record_text, const char* key_name, unsigned char lead,
                             char (&out_stored)[kTextArea]);

// The record text of an entry text (at most its first 255 characters are
// read): unscrambled behind "~~", else the text as it stands (a plain
// entry). False for a scrambled text under a refused key name.
bool UnwrapStoredValue(const char* entry_text, const char* key_name,
                       char (&out_record)[kTextArea]);
// The same for an entry text of length characters (at most 255 are read)
// under a key made once for many entries.
void UnwrapWithKey(const char* entry_text, size_t length, const ScrambleKey& key,
                   char (&out_record)[kTextArea]);
// The timestamp SplitRecordText reads from the record of that entry text,
// found without unscrambling the value in front of it: what a newest query
// compares before it needs any value.
uint32_t StoredTimestamp(const char* entry_text, size_t length, const ScrambleKey& key);

// The key byte every scrambled byte selects, for a walk that reads many
// entries under one key: a table lookup a byte instead of ByteSelectedBy's
// arithmetic.
struct SelectedKeyBytes {
  unsigned char bytes[256];
};
void SelectKeyBytes(const ScrambleKey& key, SelectedKeyBytes* out_selected);
uint32_t StoredTimestamp(const char* entry_text, size_t length, const SelectedKeyBytes& selected);

// A record text split at its last "[": the value is the record text's first
// value_length characters, and the timestamp is read from after the "["
// (0 when there is none).
struct SplitRecord {
  size_t value_length = 0;
  uint32_t timestamp = 0;
  bool has_timestamp = false;
};
SplitRecord SplitRecordText(const char* record_text);

// Reads an unsigned decimal as timestamps and date components are read:
// white space skipped, one optional sign, digits up to the first non-digit,
// all modulo 2 to the power 32; a "-" negates. No digits give 0.
uint32_t ReadUnsigned32(const char* text);

}  // namespace zdrel

#endif  // ZDREL_STOREDVALUE_STORED_VALUE_H
