// The private-profile calls off Windows: our own layer's
// (src/privateprofile/private_profile.cpp), under the Windows names, with
// their argument lists and results. CMake puts this directory on the
// include path of every build but Windows' (profile/private_profile.h).
#ifndef ZDREL_PROFILE_NATIVE_PRIVATE_PROFILE_CALLS_H
#define ZDREL_PROFILE_NATIVE_PRIVATE_PROFILE_CALLS_H

#include <cstdint>

// One entry's text (key not null) or the section's key names as a list of
// zero-terminated names closed by one more zero byte (key null). The result
// is the number of characters copied, not counting the final zero byte.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_text,
                                  char* out_text, uint32_t out_size, const char* file_name);

// Creates or replaces one entry, creating the section and the file when
// missing. Returns nonzero only when the new file is safely in place.
int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* file_name);

// The entry's value read as a decimal integer; default_value when missing.
unsigned int GetPrivateProfileIntA(const char* section, const char* key, int default_value,
                                   const char* file_name);

#endif  // ZDREL_PROFILE_NATIVE_PRIVATE_PROFILE_CALLS_H
