// Byte classes as the C locale has them, whatever locale the host set: a
// profile's names and numbers must read the same in every application.
#ifndef ZDREL_COMMON_ASCII_H
#define ZDREL_COMMON_ASCII_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zdrel {

// The blanks around names and values in a profile line.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// isspace() of the C locale: what number and timestamp reading skips.
inline bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only A to Z change: names compare without the case of ASCII letters and
// exactly in every other byte.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool EqualBytesNoCase(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Eight bytes a step where they are equal as they stand, as names mostly
// are when looked up: every lookup of a profile name ends in this.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t pos = 0;
  for (; pos + 8 <= a.size(); pos += 8) {
    uint64_t word_a;
    uint64_t word_b;
    std::memcpy(&word_a, a.data() + pos, 8);
    std::memcpy(&word_b, b.data() + pos, 8);
    if (word_a != word_b && !EqualBytesNoCase(a.data() + pos, b.data() + pos, 8)) return false;
  }
  return EqualBytesNoCase(a.data() + pos, b.data() + pos, a.size() - pos);
}

}  // namespace zdrel

#endif  // ZDREL_COMMON_ASCII_H
