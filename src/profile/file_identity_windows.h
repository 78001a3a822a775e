// Which file a handle or a name is, on Windows: the file index that NTFS
// gives each file and Wine takes from the inode. kernel32's own way to ask
// (GetFileInformationByHandle) also asks for the volume's serial number,
// which under Wine is a round trip to the mount manager costing more than a
// whole profile read; ntdll answers the index alone from the open file, and
// a directory query by exact name answers it for a name without opening the
// file. Both are looked up at run time, so that the module keeps importing
// kernel32 alone; where they are missing, the slow way is taken.
#ifndef ZDREL_PROFILE_FILE_IDENTITY_WINDOWS_H
#define ZDREL_PROFILE_FILE_IDENTITY_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace zdrel::file_identity {

// The file index of an open file; false when it cannot be told.
bool IndexOfHandle(HANDLE file, uint64_t* out_index) noexcept;

// The file index of the entry `name` (no path, no wildcard) in the open
// directory; false when there is no such entry or it cannot be told.
bool IndexOfName(HANDLE directory, const wchar_t* name, uint64_t* out_index) noexcept;

}  // namespace zdrel::file_identity

#endif  // ZDREL_PROFILE_FILE_IDENTITY_WINDOWS_H
