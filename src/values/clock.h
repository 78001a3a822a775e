// The time every write is stamped with.
#ifndef ZDREL_VALUES_CLOCK_H
#define ZDREL_VALUES_CLOCK_H

#include <cstdint>

namespace zdrel {

// Seconds since 1970 as an unsigned 32-bit count. Times past what 32 bits
// hold give 4294967295, so that a later write never looks older than an
// earlier one; times before 1970 give 0.
uint32_t CurrentTimestamp();
uint32_t TimestampFromTime(long long seconds_since_1970);

// Tests stamp writes with chosen times; null restores the C library's time.
using TimestampSource = uint32_t (*)();
void SetTimestampSourceForTesting(TimestampSource source);

}  // namespace zdrel

#endif  // ZDREL_VALUES_CLOCK_H
