// What the view of a call holds on Windows (profile_view_windows.cpp), as
// the module's writes and its unload use it: the lock between processes and
// the handles kept with it. Windows only; the platform-free interface is
// profile/private_profile.h.
#ifndef ZDREL_PROFILE_PROFILE_VIEW_WINDOWS_H
#define ZDREL_PROFILE_PROFILE_VIEW_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zdrel {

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

#endif  // ZDREL_PROFILE_PROFILE_VIEW_WINDOWS_H
