// Per-product values and the newest-value queries behind the exported
// functions. Names are checked here (they also arrive from the file during
// a walk); pointers and lengths are checked at the boundary before any of
// these is called, so the out pointers are never null unless marked
// optional, and every length is at least 1. Each works on the profile that
// profile names, given to the private-profile calls as it stands (a bare
// name lies in the profile directory): the exported functions name the
// shared one, the command-line tool any file, and no global chooses.
#ifndef ZDREL_VALUES_VALUES_H
#define ZDREL_VALUES_VALUES_H

#include <cstdint>

#include "profile/registry.h"

namespace zdrel {

// Why a text cannot be stored, in words for a person, or null when it can.
const char* ValueTextProblem(const char* value);

// out_written_at (optional): the time the value was stored with, for a
// caller that shows what it stored without reading the profile again.
int32_t SetSpecificString(const char* product, const char* key, const char* value,
                        const char* profile = kProfileFileName, uint32_t* out_written_at = nullptr);
int32_t SetSpecificDouble(const char* product, const char* key, double number,
                        const char* profile = kProfileFileName);
int32_t SetSpecificDate(const char* product, const char* key, uint32_t first, uint32_t second,
                        uint32_t third,
                        const char* profile = kProfileFileName);

int32_t GetSpecificString(const char* product, const char* key, char* out_text, int32_t length,
                          uint32_t* out_timestamp /* optional */,
                        const char* profile = kProfileFileName);
int32_t GetSpecificDouble(const char* product, const char* key, double* out_number,
                          uint32_t* out_timestamp /* optional */,
                        const char* profile = kProfileFileName);
int32_t GetSpecificDate(const char* product, const char* key, int32_t* out_first,
                        int32_t* out_second, int32_t* out_third,
                        uint32_t* out_timestamp /* optional */,
                        const char* profile = kProfileFileName);

int32_t GetNewestString(const char* key, char* out_text, int32_t length,
                        char* out_product /* optional */, int32_t product_length,
                        const char* profile = kProfileFileName);
int32_t GetNewestDouble(const char* key, double* out_number, char* out_product /* optional */,
                        int32_t product_length,
                        const char* profile = kProfileFileName);
int32_t GetNewestDate(const char* key, int32_t* out_first, int32_t* out_second,
                      int32_t* out_third, char* out_product /* optional */,
                      int32_t product_length,
                        const char* profile = kProfileFileName);

}  // namespace zdrel

#endif  // ZDREL_VALUES_VALUES_H
