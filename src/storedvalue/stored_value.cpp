#include "storedvalue/stored_value.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "common/ascii.h"

namespace zdrel {
namespace {

constexpr unsigned kFirstPrintable = 32;
constexpr unsigned kScrambleModulus = 224;  // bytes 32 to 255
constexpr unsigned kLeadCharacters = 96;    // lead characters 32 to 127

// The lead character only makes two writes of one value differ, so it needs
// no quality beyond spread. It must not come from rand(): an application
// that seeds rand() for reproducible runs of its own must not see that
// sequence moved by our writes. One atomic counter stepped by the golden
// ratio and mixed (splitmix64) is safe from any number of threads and gives
// consecutive writes in one second independent draws.
uint64_t Mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

uint64_t SeedFromClockAndAddress() {
  static int anchor;  // its address differs between processes under ASLR
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  return Mix(static_cast<uint64_t>(ticks) ^ reinterpret_cast<uintptr_t>(&anchor));
}

unsigned DrawLeadCharacter() {
  static std::atomic<uint64_t> state{SeedFromClockAndAddress()};
  const uint64_t draw = Mix(state.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed));
  return kFirstPrintable + static_cast<unsigned>(draw % kLeadCharacters);
}

size_t AppendDecimal(uint32_t number, char* out) {
  char reversed[10];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

void WrapWithKey(const char* record_text, size_t record_length, const ScrambleKey& key,
                 unsigned char lead, char (&out_stored)[kTextArea]) {
  unsigned char plain[kTextArea];
  plain[0] = lead;
  std::memcpy(plain + 1, record_text, record_length);
  std::memcpy(out_stored, kStoredMarker, kStoredMarkerLength);
  ScrambleText(plain, record_length + 1,
               key, reinterpret_cast<unsigned char*>(out_stored + kStoredMarkerLength));
  out_stored[kStoredMarkerLength + record_length + 1] = '\0';
}

size_t BoundedLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

bool EndsInSpace(const char* text) {
  const size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == ' ';
}

// The plain byte for scrambled byte s moved by key byte k: (s - k - 32) mod
// 224 + 32, the modulus taken as the mathematical one. s + 416 - k lies
// from 161 to 671 for any two bytes, the same residue as s - k - 32 once
// 448 is added, so two conditional subtractions finish it without a
// division or a sign to mend.
unsigned char UnscrambledByte(unsigned s, unsigned k) {
  unsigned v = s + 2 * kScrambleModulus - kFirstPrintable - k;
  v -= v >= kScrambleModulus ? kScrambleModulus : 0;
  v -= v >= kScrambleModulus ? kScrambleModulus : 0;
  return static_cast<unsigned char>(v + kFirstPrintable);
}

bool IsScrambled(const char* entry_text, size_t length) {
  return length >= kStoredMarkerLength && std::memcmp(entry_text, kStoredMarker, kStoredMarkerLength) == 0;
}

// The timestamp sits at the record's end, and each plain byte depends only
// on its own scrambled byte and the one before: unscrambling from the end
// back to the first "[" met (the record's last) reads the timestamp without
// the value in front of it. select(b) is the key byte b selects.
template <typename Select>
uint32_t TimestampFromEnd(const char* entry_text, size_t length, Select select) {
  if (length > kMaxEntryText) length = kMaxEntryText;
  char tail[kTextArea];
  tail[length] = '\0';
  if (!IsScrambled(entry_text, length)) {
    for (size_t i = length; i-- > 0;) {
      tail[i] = entry_text[i];
      if (tail[i] == '[') return ReadUnsigned32(tail + i + 1);
    }
    return 0;
  }
  const unsigned char* body = reinterpret_cast<const unsigned char*>(entry_text + kStoredMarkerLength);
  const size_t body_length = length - kStoredMarkerLength;
  tail[body_length] = '\0';
  // The digits met on the way back are summed as they come (the value of
  // the run of digits just after the byte in hand, modulo 2^32 as
  // ReadUnsigned32 has it), so that a "[" followed by a digit, as every
  // record we write has it, needs no second pass. Position 0 is the lead
  // character, not part of the record.
  uint32_t digits_value = 0;
  uint32_t place = 1;
  for (size_t i = body_length; i-- > 1;) {
    const unsigned char c = UnscrambledByte(body[i], select(body[i - 1]));
    tail[i] = static_cast<char>(c);
    if (c == '[') return IsDigit(tail[i + 1]) ? digits_value : ReadUnsigned32(tail + i + 1);
    if (c >= '0' && c <= '9') {
      digits_value += (c - '0') * place;
      place *= 10;
    } else {
      digits_value = 0;
      place = 1;
    }
  }
  return 0;
}

}  // namespace

bool RecordText(const char* value, uint32_t timestamp, char (&out_record)[kTextArea]) {
  char suffix[14];  // "[", ten digits, "]"
  size_t suffix_length = 0;
  suffix[suffix_length++] = '[';
  suffix_length += AppendDecimal(timestamp, suffix + suffix_length);
  suffix[suffix_length++] = ']';
  const size_t value_length = std::strlen(value);
  if (value_length > kMaxRecordText - suffix_length) return false;
  std::memcpy(out_record, value, value_length);
  std::memcpy(out_record + value_length, suffix, suffix_length);
  out_record[value_length + suffix_length] = '\0';
  return true;
}

bool MakeScrambleKey(const char* key_name, ScrambleKey* out_key) {
  const size_t length = std::strlen(key_name);
  if (length == 0 || length > kMaxScrambleKey) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(key_name[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    out_key->bytes[i] = static_cast<unsigned char>(c | 0x80);
  }
  out_key->length = length;
  out_key->reciprocal = static_cast<uint32_t>(65536 / length + 1);
  return true;
}

void ScrambleText(const unsigned char* text, size_t length, const ScrambleKey& key,
                  unsigned char* out_scrambled) {
  if (length == 0) return;
  out_scrambled[0] = text[0];
  for (size_t i = 1; i < length; ++i) {
    const unsigned key_byte = key.ByteSelectedBy(out_scrambled[i - 1]);
    out_scrambled[i] = static_cast<unsigned char>(
        (key_byte + text[i] - kFirstPrintable) % kScrambleModulus + kFirstPrintable);
  }
}

void UnscrambleText(const unsigned char* scrambled, size_t length, const ScrambleKey& key,
                    unsigned char* out_text) {
  // From the last position back, so that every step still finds the
  // scrambled byte before it when out_text is the scrambled area itself.
  for (size_t i = length; i-- > 1;) {
    out_text[i] = UnscrambledByte(scrambled[i], key.ByteSelectedBy(scrambled[i - 1]));
  }
  if (length > 0) out_text[0] = scrambled[0];
}

bool WrapStoredValueWithLead(const char* record_text, const char* key_name, unsigned char lead,
                             char (&out_stored)[kTextArea]) {
  ScrambleKey key;
  const size_t record_length = std::strlen(record_text);
  if (record_length > kMaxRecordText || !MakeScrambleKey(key_name, &key)) return false;
  WrapWithKey(record_text, record_length, key, lead, out_stored);
  return true;
}

// Windows' private-profile read drops the trailing spaces of a value, so a
// stored text ending in the byte 32 would come back cut: the closing "]", or
// with some key names a digit of the timestamp, lost. The lead character
// carries no information, so we try the others, from a random one on, until
// the stored text does not end in a space. Only when every lead character
// gives a trailing space (a key whose every byte moves "]" to 32) is such a
// text written, and then only the "]" is lost, which readers do not need.
bool WrapStoredValue(const char* record_text, const char* key_name,
                     char (&out_stored)[kTextArea]) {
  ScrambleKey key;
  const size_t record_length = std::strlen(record_text);
  if (record_length > kMaxRecordText || !MakeScrambleKey(key_name, &key)) return false;
  const unsigned first_lead = DrawLeadCharacter();
  for (unsigned attempt = 0; attempt < kLeadCharacters; ++attempt) {
    const unsigned lead = kFirstPrintable + (first_lead - kFirstPrintable + attempt) % kLeadCharacters;
    WrapWithKey(record_text, record_length, key, static_cast<unsigned char>(lead), out_stored);
    if (!EndsInSpace(out_stored)) break;
  }
  return true;
}

void UnwrapWithKey(const char* entry_text, size_t length, const ScrambleKey& key,
                   char (&out_record)[kTextArea]) {
  if (length > kMaxEntryText) length = kMaxEntryText;
  if (!IsScrambled(entry_text, length)) {
    std::memcpy(out_record, entry_text, length);
    out_record[length] = '\0';
    return;
  }
  const size_t body_length = length - kStoredMarkerLength;
  unsigned char body[kTextArea];
  UnscrambleText(reinterpret_cast<const unsigned char*>(entry_text + kStoredMarkerLength),
                 body_length, key, body);
  // The first byte of the body is the lead character; "~~" alone has none.
  const size_t record_length = body_length > 0 ? body_length - 1 : 0;
  std::memcpy(out_record, body + 1, record_length);
  out_record[record_length] = '\0';
}

bool UnwrapStoredValue(const char* entry_text, const char* key_name,
                       char (&out_record)[kTextArea]) {
  const size_t length = BoundedLength(entry_text, kMaxEntryText);
  ScrambleKey key;
  if (IsScrambled(entry_text, length) && !MakeScrambleKey(key_name, &key)) return false;
  UnwrapWithKey(entry_text, length, key, out_record);
  return true;
}

uint32_t StoredTimestamp(const char* entry_text, size_t length, const ScrambleKey& key) {
  return TimestampFromEnd(entry_text, length, [&key](unsigned char b) { return key.ByteSelectedBy(b); });
}

void SelectKeyBytes(const ScrambleKey& key, SelectedKeyBytes* out_selected) {
  // bytes[b] = key.bytes[b mod length]: the key repeated, copied in doubling runs.
  if (key.length == 0) {  // no key made: nothing to select, and no run to repeat
    std::memset(out_selected->bytes, 0, sizeof out_selected->bytes);
    return;
  }
  size_t filled = key.length < sizeof out_selected->bytes ? key.length : sizeof out_selected->bytes;
  std::memcpy(out_selected->bytes, key.bytes, filled);
  while (filled < sizeof out_selected->bytes) {
    const size_t run = std::min(filled, sizeof out_selected->bytes - filled);
    std::memcpy(out_selected->bytes + filled, out_selected->bytes, run);
    filled += run;
  }
}

uint32_t StoredTimestamp(const char* entry_text, size_t length, const SelectedKeyBytes& selected) {
  return TimestampFromEnd(entry_text, length, [&selected](unsigned char b) { return selected.bytes[b]; });
}

uint32_t ReadUnsigned32(const char* text) {
  const char* c = text;
  while (IsCSpace(*c)) ++c;
  const bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  uint32_t value = 0;
  for (; IsDigit(*c); ++c) value = value * 10u + static_cast<uint32_t>(*c - '0');
  return negative ? 0u - value : value;
}

SplitRecord SplitRecordText(const char* record_text) {
  SplitRecord split;
  const char* bracket = std::strrchr(record_text, '[');
  if (bracket == nullptr) {
    split.value_length = std::strlen(record_text);
    return split;
  }
  split.value_length = static_cast<size_t>(bracket - record_text);
  split.timestamp = ReadUnsigned32(bracket + 1);
  split.has_timestamp = true;
  return split;
}

}  // namespace zdrel
