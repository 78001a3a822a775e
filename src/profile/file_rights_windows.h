// Who may open the files the module makes beside the profile: its copy,
// which takes the profile's place, and the lock file.
//
// A file made with no security descriptor gets the directory's default
// rights, which under Wine is the Unix mode 0666 less the umask: one
// Windows write then made a 0600 profile world-readable, and a lock file
// anyone may open is a lock anyone may hold against the writers. So the
// copy is made for its maker alone and is given the profile's rights just
// before it takes the profile's place, and a lock file is made for those
// who may write the profile.
//
// Windows keeps a file's rights as its security descriptor: the copy is
// given the profile's owner, group and access list (the owner where the
// writer may set it, which only an administrator may for another's). Wine
// keeps them as the Unix mode, and tells and takes that mode through a
// descriptor that does not carry it whole. It tells an entry of the system
// account with full access, one of the owner for the user bits and one of
// Everyone for the other bits, and nothing of the group's bits (a 0640 or
// 0660 profile reads as a 0600 one). Given that descriptor back, it reads
// the system account's entry and the caller's own as the group's bits too,
// and full access as the right to execute (a 0600 profile's copy came out
// 0770). So under Wine the module gives what the mode can honestly be:
// read and write for the owner, and for others what Everyone's entry
// grants; the group's bits, which Wine never tells, are left off, so that
// a copy is never open to more than its profile (0600 and 0644 are kept
// exactly, 0640 and 0660 become 0600, 0664 becomes 0644).
//
// The security calls are ntdll's, looked up at run time, so that the module
// keeps importing kernel32 alone.
#ifndef ZDREL_PROFILE_FILE_RIGHTS_WINDOWS_H
#define ZDREL_PROFILE_FILE_RIGHTS_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zdrel::windows_rights {

// A file's security descriptor (owner, group, access list) as read from it.
struct FileRights {
  // Room for a descriptor with a few dozen entries; one that does not fit
  // is not known, and the file made is then left for its maker alone.
  alignas(8) unsigned char descriptor[4096];
  bool known = false;
};

// The rights of the open file (opened with READ_CONTROL, which GENERIC_READ
// includes); out_rights->known false when they cannot be read.
void ReadRights(HANDLE file, FileRights* out_rights) noexcept;

// Security attributes that make a new file for its maker alone; nullptr
// when the maker cannot be told (the file then gets the default rights).
SECURITY_ATTRIBUTES* ForTheMakerAlone() noexcept;

// Gives the open file (WRITE_DAC, and WRITE_OWNER for the owner) the
// profile's rights, as a copy that takes its place; false when they could
// not be given, or were not known.
bool GiveProfileRights(HANDLE file, const FileRights& profile) noexcept;

// Gives the open file the rights of the profile's lock file: read and write
// for its maker, and for others only where the profile lets them write
// (the native library's lock file keeps the same rule). Without the
// profile's rights, for its maker alone.
bool GiveLockFileRights(HANDLE file, const FileRights& profile) noexcept;

}  // namespace zdrel::windows_rights

#endif  // ZDREL_PROFILE_FILE_RIGHTS_WINDOWS_H
