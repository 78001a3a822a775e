// The module frame: load and unload do no work of their own. The profile is
// first touched by the first call that reads or writes it, and every write
// is complete when its call returns, so there is nothing to flush at unload.
#include "zdrel32.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
#endif

extern "C" int32_t ZDREL_CALL WEP(int32_t /*exit_code*/) { return 1; }
