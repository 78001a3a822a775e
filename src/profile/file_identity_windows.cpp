/*
 * Reads file index numbers through two ntdll queries, one on an open file and one on a directory
 * entry picked by its name. The entry points are looked up once, at first use, and kept for the
 * process. Only the query by handle has a second way through kernel32, taken when the entry point
 * is missing and not when the query itself fails.
 */
#include "profile/file_identity_windows.h"

#include <cwchar>

namespace zdrel::file_identity {
namespace {

// The few ntdll declarations we need, written from what we use of them.
struct IoStatus {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
struct CountedWideText {
  USHORT length;          // in bytes, without a terminator
  USHORT maximum_length;  // in bytes
  PWSTR text;
};
// FileInternalInformation: the file's index alone.
constexpr int kFileInternalInformation = 6;
// FileIdBothDirectoryInformation: a directory entry with its file's index.
constexpr int kFileIdBothDirectoryInformation = 37;
// ntdll fills this layout, so the unread fields must stay: they put file_id in its place.
// short_name ends at byte 94, and 8-byte alignment then starts file_id at 96.
struct IdBothDirectoryEntry {
  ULONG next_entry_offset;
  ULONG file_index;
  LARGE_INTEGER creation_time, last_access_time, last_write_time, change_time;
  LARGE_INTEGER end_of_file, allocation_size;
  ULONG file_attributes;
  ULONG file_name_length;
  ULONG ea_size;
  CCHAR short_name_length;
  WCHAR short_name[12];
  LARGE_INTEGER file_id;
  WCHAR file_name[1];
};

using QueryInformationFile = LONG(NTAPI*)(HANDLE, IoStatus*, PVOID, ULONG, int);
using QueryDirectoryFile = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, IoStatus*, PVOID, ULONG, int, BOOLEAN,
                                        CountedWideText*, BOOLEAN);

template <typename Function>
Function NtdllFunction(const char* name) {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

QueryInformationFile QueryInformation() {
  // A null result is kept too, so a failed lookup is not tried again.
  static const QueryInformationFile function = NtdllFunction<QueryInformationFile>("NtQueryInformationFile");
  return function;
}

QueryDirectoryFile QueryDirectory() {
  static const QueryDirectoryFile function = NtdllFunction<QueryDirectoryFile>("NtQueryDirectoryFile");
  return function;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 0x100000002.
uint64_t Combined(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

}  // namespace

bool IndexOfHandle(HANDLE file, uint64_t* out_index) noexcept {
  if (const QueryInformationFile query = QueryInformation()) {
    IoStatus status{};
    LARGE_INTEGER index{};
    // A negative status is an error or a warning; out_index is then left untouched.
    if (query(file, &status, &index, sizeof index, kFileInternalInformation) < 0) return false;
    *out_index = static_cast<uint64_t>(index.QuadPart);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileInformationByHandle(file, &information) == 0) return false;
  *out_index = Combined(information.nFileIndexHigh, information.nFileIndexLow);
  return true;
}

bool IndexOfName(HANDLE directory, const wchar_t* name, uint64_t* out_index) noexcept {
  const size_t name_length = std::wcslen(name);
  if (const QueryDirectoryFile query = QueryDirectory()) {
    // Room for the entry and its name.
    union {
      IdBothDirectoryEntry entry;
      // The bytes give the name room past the struct's one-character array, and the union keeps
      // the buffer aligned for the entry.
      char bytes[sizeof(IdBothDirectoryEntry) + MAX_PATH * sizeof(WCHAR)];
    } found;
    // Lengths count bytes: a 12-character name gives 24.
    CountedWideText mask{static_cast<USHORT>(name_length * sizeof(wchar_t)),
                         static_cast<USHORT>(name_length * sizeof(wchar_t)), const_cast<PWSTR>(name)};
    IoStatus status{};
    // The first TRUE asks for a single entry, the second restarts the scan, so an earlier query on
    // this directory handle does not decide where this one begins.
    if (query(directory, nullptr, nullptr, nullptr, &status, &found, sizeof found, kFileIdBothDirectoryInformation,
              TRUE, &mask, TRUE) < 0) {
      return false;
    }
    *out_index = static_cast<uint64_t>(found.entry.file_id.QuadPart);
    return true;
  }
  return false;
}

}  // namespace zdrel::file_identity
