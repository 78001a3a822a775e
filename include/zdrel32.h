/*
 * zdrel32: one shared user profile for a group of desktop applications.
 *
 * Each application (a "product") enrols under its name, stores text, numbers
 * and dates with the time of writing in its own section of the profile file
 * "zandurel.ini", reads them back, and asks which enrolled product stored a
 * key most recently.
 *
 * Rules every function keeps:
 *  - The result is 1 for success (for a query: a value was found) and 0
 *    otherwise; WEP always returns 1. There is no other error report.
 *  - Inputs are never modified; outputs go only to the pointers passed.
 *  - Caller buffers: the length is in bytes and includes the terminating zero
 *    byte, so it must be at least 1. At most length - 1 characters are
 *    copied and every byte after them, up to and including the last byte of
 *    the buffer, is set to zero.
 *  - A call that returns 0 has written none of its outputs. The one exception:
 *    UP_GetSpecificDate stores the timestamp before it finds that the entry
 *    is not a date.
 *  - Null pointers and lengths below 1 give the result 0. A refused call
 *    leaves the profile file exactly as it was.
 *  - Strings are zero-terminated 8-bit strings in the system's ANSI code page.
 *  - A timestamp is an unsigned count of seconds since 1970-01-01 00:00:00
 *    UTC; 0 means the entry carries none.
 */
#ifndef ZDREL32_H
#define ZDREL32_H

#include <stdint.h>

/* The version of the library this header belongs to, for a program that
 * needs a later call or fix at build time. Macros only: nothing of the
 * binary interface changes with them. */
#define ZDREL32_VERSION_MAJOR 1
#define ZDREL32_VERSION_MINOR 3
#define ZDREL32_VERSION_PATCH 4

/* The applications we serve call the 32-bit Windows module with the Windows
 * API convention; everywhere else the platform's default applies. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZDREL_CALL __stdcall
#else
#define ZDREL_CALL
#endif

#if defined(ZDREL_BUILDING_LIBRARY) && !defined(_WIN32)
#define ZDREL_API __attribute__((visibility("default")))
#else
#define ZDREL_API
#endif

/* Export ordinals of the Windows module; 5, 6 and 8 are empty. */
enum {
  UP_ORDINAL_WEP = 1,
  UP_ORDINAL_REGISTER_PRODUCT = 2,
  UP_ORDINAL_SET_SPECIFIC_STRING = 3,
  UP_ORDINAL_GET_SPECIFIC_STRING = 4,
  UP_ORDINAL_UNREGISTER_PRODUCT = 7,
  UP_ORDINAL_GET_NEWEST_STRING = 9,
  UP_ORDINAL_GET_NEWEST_DATE = 10,
  UP_ORDINAL_GET_NEWEST_DOUBLE = 11,
  UP_ORDINAL_GET_SPECIFIC_DATE = 12,
  UP_ORDINAL_GET_SPECIFIC_DOUBLE = 13,
  UP_ORDINAL_SET_SPECIFIC_DATE = 14,
  UP_ORDINAL_SET_SPECIFIC_DOUBLE = 15,
  UP_ORDINAL_TIMESTAMP_IS_NEWER = 16
};

#ifdef __cplusplus
extern "C" {
#endif

/* Exit procedure: ignores its argument and returns 1. */
ZDREL_API int32_t ZDREL_CALL WEP(int32_t exit_code);

/* Enrols the product (its entry in "Products" becomes "1"). Returns 1 when
 * the entry was written; 0 for a refused name or a failed write. A name is
 * refused when it is empty, holds a line break, "=" or "]", begins with "["
 * or ";", has leading or trailing blanks, or is "Products" itself. */
ZDREL_API int32_t ZDREL_CALL UP_RegisterProduct(const char *product);

/* Stores value under key for an enrolled product, stamped with the current
 * time. Returns 0 (and writes nothing) when the product is not enrolled, the
 * key name is refused (rules as for product names, at most 255 characters),
 * the value holds a byte from 1 to 31, the value is longer than the stored
 * form can hold, or the write fails. */
ZDREL_API int32_t ZDREL_CALL UP_SetSpecificString(const char *product,
                                                  const char *key,
                                                  const char *value);

/* Reads the product's value under key into text (a caller buffer of length
 * bytes) and, when timestamp is not null, its time of writing. Returns 0 when
 * the product is not enrolled or the entry is missing or empty. */
ZDREL_API int32_t ZDREL_CALL UP_GetSpecificString(const char *product,
                                                  const char *key,
                                                  char *text /* out */,
                                                  int32_t length,
                                                  uint32_t *timestamp /* out, optional */);

/* Withdraws an enrolled product (its entry becomes "0"); its values stay in
 * the file. Returns 0 when the product was not enrolled. */
ZDREL_API int32_t ZDREL_CALL UP_UnRegisterProduct(const char *product);

/* Newest-value queries: among all enrolled products, the value under key with
 * the greatest timestamp (equal timestamps: the product listed first), and
 * the name of the product that wrote it when product is not null. */
ZDREL_API int32_t ZDREL_CALL UP_GetNewestString(const char *key,
                                                char *text /* out */,
                                                int32_t length,
                                                char *product /* out, optional */,
                                                int32_t product_length);

ZDREL_API int32_t ZDREL_CALL UP_GetNewestDate(const char *key,
                                              int32_t *first /* out */,
                                              int32_t *second /* out */,
                                              int32_t *third /* out */,
                                              char *product /* out, optional */,
                                              int32_t product_length);

ZDREL_API int32_t ZDREL_CALL UP_GetNewestDouble(const char *key,
                                                double *number /* out */,
                                                char *product /* out, optional */,
                                                int32_t product_length);

/* Reads a date written by UP_SetSpecificDate: three components separated by
 * "/". Returns 0 when the entry holds fewer than two "/". */
ZDREL_API int32_t ZDREL_CALL UP_GetSpecificDate(const char *product,
                                                const char *key,
                                                int32_t *first /* out */,
                                                int32_t *second /* out */,
                                                int32_t *third /* out */,
                                                uint32_t *timestamp /* out, optional */);

/* Reads a number; text that is not a number reads as 0.0 with the result 1. */
ZDREL_API int32_t ZDREL_CALL UP_GetSpecificDouble(const char *product,
                                                  const char *key,
                                                  double *number /* out */,
                                                  uint32_t *timestamp /* out, optional */);

/* Stores the date text "first/second/third" (unsigned decimal components). */
ZDREL_API int32_t ZDREL_CALL UP_SetSpecificDate(const char *product,
                                                const char *key,
                                                uint32_t first,
                                                uint32_t second,
                                                uint32_t third);

/* Stores the number as fixed-point text with six decimals ("1234.500000"),
 * whatever locale the application has set; infinities and not-a-number are
 * stored as "inf", "-inf" and "nan". */
ZDREL_API int32_t ZDREL_CALL UP_SetSpecificDouble(const char *product,
                                                  const char *key,
                                                  double number);

/* 1 when timestamp a is greater than b, else 0. */
ZDREL_API int32_t ZDREL_CALL UP_TimestampIsNewer(uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif

#endif /* ZDREL32_H */
