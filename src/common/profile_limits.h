// The limits of what the library reads and writes, each named once with the
// arithmetic beside it. Both platforms keep them: a profile one side writes
// must read back whole on the other.
#ifndef ZDREL_COMMON_PROFILE_LIMITS_H
#define ZDREL_COMMON_PROFILE_LIMITS_H

#include <cstddef>

namespace zdrel {

// The area every name and every entry's text is built in, with its zero
// byte: the private-profile read returns at most 255 characters, so a
// longer name or text could not be read back as itself.
inline constexpr size_t kTextArea = 256;
inline constexpr size_t kMaxEntryText = kTextArea - 1;
inline constexpr size_t kMaxKeyNameLength = kTextArea - 1;
// "~~", the lead character, the record text and the zero byte in kTextArea.
inline constexpr size_t kMaxRecordText = kTextArea - 4;
// One byte per key-name character.
inline constexpr size_t kMaxScrambleKey = kMaxKeyNameLength;

// A walk over a section's names reads them first into an area of its own of
// this size (most lists of products fit, and take no allocation), then into
// one that doubles while the read says it was cut short, up to the cap,
// which only guards against a service that always says so: no profile
// comes near it.
inline constexpr size_t kFirstNameListArea = kTextArea;
inline constexpr size_t kMaxNameListArea = size_t{256} << 20;

// A profile larger than this is refused rather than read: a profile holds a
// few kilobytes, and a file of gigabytes (or a link to an endless device)
// must not take the host's memory.
inline constexpr size_t kMaxProfileSize = size_t{64} << 20;

}  // namespace zdrel

#endif  // ZDREL_COMMON_PROFILE_LIMITS_H
