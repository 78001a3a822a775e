// The texts numbers and dates are stored as, and the copy into a caller's
// buffer that every text output shares.
#ifndef ZDREL_VALUES_VALUE_TEXT_H
#define ZDREL_VALUES_VALUE_TEXT_H

#include <cstddef>
#include <cstdint>

namespace zdrel {

// Numbers and dates are built and read in 64-byte areas: 63 characters.
inline constexpr size_t kNumberTextArea = 64;

// The "%lf" text of the C locale (six decimals, no exponent) whatever locale
// the host application has set; "inf", "-inf" and "nan" for the values that
// have no digits. False when the text would exceed 63 characters.
bool FormatNumberText(double number, char (&out_text)[kNumberTextArea]);

// The number at the start of text, by atof's grammar with "." as the decimal
// point whatever the locale: white space, a sign, digits with an optional
// fraction and exponent, or "inf", "infinity", "nan"; no number gives 0.0.
double ParseNumberText(const char* text);

// "first/second/third" as unsigned decimals.
void FormatDateText(uint32_t first, uint32_t second, uint32_t third,
                    char (&out_text)[kNumberTextArea]);

// The three components of a date text; false when it holds fewer than two
// "/" (the components are then not written).
bool ParseDateText(const char* text, uint32_t* out_first, uint32_t* out_second,
                   uint32_t* out_third);

// Copies at most length - 1 of the text's text_length bytes and sets every
// byte after them to zero, up to and including the buffer's last byte.
void CopyToCallerBuffer(const char* text, size_t text_length, char* out_buffer, int32_t length);

}  // namespace zdrel

#endif  // ZDREL_VALUES_VALUE_TEXT_H
