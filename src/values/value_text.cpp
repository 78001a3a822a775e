#include "values/value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/ascii.h"
#include "storedvalue/stored_value.h"

namespace zdrel {
namespace {

constexpr int kNumberDecimals = 6;  // what "%lf" writes

// For a decimal text too large or too small for a double: whether its
// magnitude is huge (overflow) rather than tiny (underflow). Out of range is
// only reported for exponents in the hundreds, so the sign of the decimal
// order of magnitude decides.
bool IsHugeMagnitude(std::string_view matched) {
  size_t pos = 0;
  while (pos < matched.size() && matched[pos] == '0') ++pos;
  long order = 0;
  size_t integer_digits = 0;
  while (pos < matched.size() && IsDigit(matched[pos])) ++integer_digits, ++pos;
  if (integer_digits > 0) {
    order = static_cast<long>(integer_digits) - 1;
    while (pos < matched.size() && matched[pos] != 'e' && matched[pos] != 'E') ++pos;
  } else {
    if (pos < matched.size() && matched[pos] == '.') ++pos;
    long zeros = 0;
    while (pos < matched.size() && matched[pos] == '0') ++zeros, ++pos;
    order = -(zeros + 1);
    while (pos < matched.size() && matched[pos] != 'e' && matched[pos] != 'E') ++pos;
  }
  long exponent = 0;
  if (pos < matched.size()) {
    const char* first = matched.data() + pos + 1;
    const bool negative = *first == '-';
    if (*first == '-' || *first == '+') ++first;
    for (; first < matched.data() + matched.size() && IsDigit(*first); ++first) {
      if (exponent < 100000) exponent = exponent * 10 + (*first - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

char* AppendUnsigned(uint32_t number, char* out, char* end) {
  return std::to_chars(out, end, number).ptr;
}

}  // namespace

bool FormatNumberText(double number, char (&out_text)[kNumberTextArea]) {
  // to_chars ignores the locale and gives the exact decimal expansion,
  // rounded as glibc's printf rounds it, on every platform. A NaN is "nan"
  // whatever its sign bit: no reader can tell one NaN from another.
  if (std::isnan(number)) {
    std::memcpy(out_text, "nan", 4);
    return true;
  }
  const std::to_chars_result result = std::to_chars(
      out_text, out_text + kNumberTextArea - 1, number, std::chars_format::fixed, kNumberDecimals);
  if (result.ec != std::errc()) return false;
  *result.ptr = '\0';
  return true;
}

double ParseNumberText(const char* text) {
  while (IsCSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text == '-' || *text == '+') return 0.0;  // from_chars would take a second sign
  const char* end = text + std::strlen(text);
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(text, end, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  if (result.ec == std::errc::result_out_of_range) {
    value = IsHugeMagnitude(std::string_view(text, static_cast<size_t>(result.ptr - text)))
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  }
  return negative ? -value : value;
}

void FormatDateText(uint32_t first, uint32_t second, uint32_t third,
                    char (&out_text)[kNumberTextArea]) {
  char* const end = out_text + kNumberTextArea - 1;  // 32 characters at most: always fits
  char* next = AppendUnsigned(first, out_text, end);
  *next++ = '/';
  next = AppendUnsigned(second, next, end);
  *next++ = '/';
  next = AppendUnsigned(third, next, end);
  *next = '\0';
}

bool ParseDateText(const char* text, uint32_t* out_first, uint32_t* out_second,
                   uint32_t* out_third) {
  const char* first_slash = std::strchr(text, '/');
  if (first_slash == nullptr) return false;
  const char* second_slash = std::strchr(first_slash + 1, '/');
  if (second_slash == nullptr) return false;
  *out_first = ReadUnsigned32(text);
  *out_second = ReadUnsigned32(first_slash + 1);
  *out_third = ReadUnsigned32(second_slash + 1);
  return true;
}

void CopyToCallerBuffer(const char* text, size_t text_length, char* out_buffer, int32_t length) {
  const size_t size = static_cast<size_t>(length);
  const size_t count = text_length < size - 1 ? text_length : size - 1;
  std::memcpy(out_buffer, text, count);
  std::memset(out_buffer + count, 0, size - count);
}

}  // namespace zdrel
