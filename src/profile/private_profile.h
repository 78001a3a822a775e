// The four private-profile calls the library makes, under their Windows names.
//
// On Windows they are kernel32's own. Everywhere else src/privateprofile/
// defines them with the same argument lists and results, so the registry and
// the value code read the same on both platforms and carry no #ifdef. This is
// the only place that knows which of the two it gets.
#ifndef ZDREL_PROFILE_PRIVATE_PROFILE_H
#define ZDREL_PROFILE_PRIVATE_PROFILE_H

namespace zdrel {

// While one lives on a thread, every private-profile read on that thread
// sees one version of the profile: an exported call opens one, so that a
// newest query over many products validates the file once and never sees a
// mix of two versions written between its reads. A write in its time is
// seen by the reads after it. On Windows, whose service keeps no lock
// between processes, it holds the profile's lock for the call; off Windows
// our own calls lock what they must themselves.
class ProfileViewScope {
 public:
  ProfileViewScope() noexcept;
  ~ProfileViewScope();
  ProfileViewScope(const ProfileViewScope&) = delete;
  ProfileViewScope& operator=(const ProfileViewScope&) = delete;
  // False when the view could not be had (another program held the
  // profile's lock too long): the call must then fail and touch nothing.
  bool held() const noexcept;
};

// A number that names the version of the profile file_name leads to as the
// view sees it: the same while the view's reads see that version and for as
// long as later views find it proved current (the same proof that lets the
// layer keep its parse), and never given to another version in the process.
// Whatever a call computes from the profile alone may then be kept under the
// number and taken again while the number is the same. Asked before the
// view's first read, it may be told without taking the version, and that
// read may then find a newer one: what is computed from reads is kept under
// the number asked after them. 0 when no number can be told (Windows'
// service tells nothing of versions): keep nothing.
unsigned long long ProfileVersion(const ProfileViewScope& view, const char* file_name) noexcept;

// WritePrivateProfileStringA's write of section/key = value, made only
// while condition_section/condition_key reads as condition_number, as
// GetPrivateProfileIntA reads it with a default of 0. The check and the
// write are one step between processes, so that no other writer's change
// comes between them: a value is never stored for a product withdrawn
// after its enrolment was looked at. Nonzero only when written; where the
// condition fails, nothing is written and no file is made.
int WriteEntryWhileNumberIs(const char* section, const char* key, const char* value, const char* condition_section,
                            const char* condition_key, unsigned int condition_number, const char* file_name) noexcept;

}  // namespace zdrel

#ifdef _WIN32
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

// Whether the lock this thread's view holds is on the lock file still at
// its name: a write checks it just before it puts its new profile in place.
bool ViewLockStillAtName() noexcept;
// Lets go of the view's lock between processes and takes it again on the
// lock file at the name; false when it could not be had in time.
bool RetakeViewLock() noexcept;
// The lock file this thread's view holds, where it may be written: the
// rollback journal of a write in place goes into it (common/rollback_journal.h).
// INVALID_HANDLE_VALUE where there is none (the view holds the session mutex,
// or the lock file is ours to read only).
HANDLE ViewJournalFile() noexcept;
// True once after the view's lock was taken on a lock file newly opened
// (the first of a process, or one that replaced a deleted one): the write
// then sweeps the temporaries that writers killed before may have left.
bool ViewLockFileIsNew() noexcept;
// Flushes the directory of the profile through the handle the view keeps on
// it, where that handle may be flushed; false where it may not (the caller
// then opens the directory itself).
bool FlushViewDirectory() noexcept;
// Lets go of what the views keep between calls, when the module is unloaded.
void CloseProfileLock() noexcept;
}  // namespace zdrel
#else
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
#endif

#endif  // ZDREL_PROFILE_PRIVATE_PROFILE_H
