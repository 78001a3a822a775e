/*
 * Stamps come from the C library's time clamped to 32 bits, or unclamped from a replacement source
 * while one is set.
 */
#include "values/clock.h"

#include <atomic>
#include <ctime>
#include <limits>

namespace zdrel {
namespace {

std::atomic<TimestampSource> g_timestamp_source{nullptr};

}  // namespace

uint32_t TimestampFromTime(long long seconds_since_1970) {
  if (seconds_since_1970 <= 0) return 0;
  // Without this test the cast would wrap: 4294967296 would become 0.
  if (seconds_since_1970 > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(seconds_since_1970);
}

uint32_t CurrentTimestamp() {
  // One load serves test and call, so a concurrent reset to null cannot come between them.
  if (const TimestampSource source = g_timestamp_source.load()) return source();
  return TimestampFromTime(static_cast<long long>(std::time(nullptr)));
}

void SetTimestampSourceForTesting(TimestampSource source) { g_timestamp_source.store(source); }

}  // namespace zdrel
