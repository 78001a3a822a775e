#include "profile/temporary_name_windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace zdrel::temporary_name {

void AppendRandom(char* out_name) noexcept {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static LONG calls = 0;
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  uint64_t state = static_cast<uint64_t>(counter.QuadPart) ^ (uint64_t{::GetCurrentProcessId()} << 32) ^
                   (uint64_t{::GetCurrentThreadId()} << 16) ^ static_cast<uint64_t>(::InterlockedIncrement(&calls));
  for (size_t index = 0; index < kRandomLength; ++index) {
    // splitmix64: every bit of the state reaches every letter.
    state += 0x9E3779B97F4A7C15ull;
    uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    out_name[index] = kAlphabet[mixed % (sizeof kAlphabet - 1)];
  }
  out_name[kRandomLength] = '\0';
}

}  // namespace zdrel::temporary_name
