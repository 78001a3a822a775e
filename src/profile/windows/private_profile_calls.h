// The private-profile calls on Windows: kernel32's own, with the module's
// two in their place for the shared profile. CMake puts this directory on
// the include path of the Windows build (profile/private_profile.h).
#ifndef ZDREL_PROFILE_WINDOWS_PRIVATE_PROFILE_CALLS_H
#define ZDREL_PROFILE_WINDOWS_PRIVATE_PROFILE_CALLS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zdrel {
// kernel32's write, made safe against a writer that dies: for the shared
// profile, the service edits a copy beside it, which then takes the
// profile's place in one step (private_profile_windows.cpp says how). Every
// other file goes to the service as it is. Declared here, in the library's
// namespace, so that the registry's and the values' calls reach it under
// the Windows name.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name) noexcept;
// kernel32's read of a number; for the shared profile, a number the service
// read is given again while the profile is proved unchanged
// (kept_numbers_windows.cpp says how), so that a get asks the service for
// its value alone.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name) noexcept;
// Whether the service keeps the shared profile in the registry
// (IniFileMapping): it then never touches the file.
bool ProfileIsMappedToTheRegistry() noexcept;
}  // namespace zdrel

#endif  // ZDREL_PROFILE_WINDOWS_PRIVATE_PROFILE_CALLS_H
