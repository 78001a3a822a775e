// The module frame: load does no work of its own. The profile is first
// touched by the first call that reads or writes it, and every write is
// complete when its call returns, so there is nothing to flush at unload.
#include "zdrel32.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "profile/profile_view_windows.h"

// A module unloaded by FreeLibrary (reserved null) closes the one handle the
// profile's lock keeps between calls, so that a host that loads and unloads
// it repeatedly leaks nothing; at process exit the system closes it.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) zdrel::CloseProfileLock();
  return TRUE;
}
#endif

extern "C" int32_t ZDREL_CALL WEP(int32_t /*exit_code*/) { return 1; }
