// The shared profile's writes on Windows, made whole-file as
// common/profile_sharing.h requires, though the service's are not.
//
// Windows' profile service rewrites a file in place, and as Wine runs it,
// truncates it first and writes it again section by section. So, under the
// lock that the call's view already holds, a write goes to a new file beside
// the profile: a copy of it, edited by the service exactly as the service
// edits the profile itself, so that the bytes that end up in the profile are
// the service's own. The copy is flushed, and renamed over the profile in
// one step, by its handle (SetFileInformationByHandle, ReplaceIfExists: what
// MoveFileEx does, on the very file we checked rather than whatever is at the
// name by then). Reads stay on the service and the profile itself.
//
// Nothing the service says is taken on trust: it reports success on a full
// disk and leaves the copy cut. So the write keeps the old bytes it copied,
// reads the edited copy back and renames it only when it holds every old
// entry and the edit (privateprofile/content_check.h), and after the rename
// flushes the directory, so that the new name is on disk with the file.
//
// What the rename does to the file's metadata: the new profile has the
// old one's attributes (the copy is made with them) and its rights: the
// copy is made for its maker alone and given the profile's rights just
// before the rename (file_rights_windows.h says what Wine keeps of them).
// A new profile gets the rights the directory gives a new file, as the
// service's own would. A second name of the profile (a hard link,
// or under Wine a Unix link inside the prefix, which Wine shows as a plain
// file) is left with the old content, as by every save that replaces a
// file: to share one profile with native programs, point them at the
// prefix's file rather than link the prefix's name to theirs.
//
// Where the profile is not a plain file the module can replace, the service
// writes it in place, under the rollback journal (WriteInPlace says how),
// and a read-only profile is refused by the service as before. A profile
// mapped to the registry (IniFileMapping) goes to the service as it always
// did: the service never touches the file then.
#include "profile/private_profile.h"
#include "profile/profile_view_windows.h"
#include "profile/profile_rewrite_windows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/profile_limits.h"
#include "common/profile_sharing.h"
#include "privateprofile/content_check.h"
#include "privateprofile/ini_text.h"
#include "profile/file_identity_windows.h"
#include "profile/file_rights_windows.h"
#include "profile/registry.h"
#include "profile/rollback_journal_windows.h"
#include "profile/temporary_name_windows.h"

namespace zdrel {
namespace {

using profile_sharing::JoinedName;
using profile_sharing::kProfileName;
constexpr auto kTemporaryPrefix = JoinedName<char>(".", kProfileName, ".");
// Every temporary of the profile, ours and the native library's; IsStale
// picks the ones to remove.
constexpr auto kTemporaryPattern = JoinedName<char>(".", kProfileName, ".*");
using profile_sharing::kNativeTemporarySuffix;
constexpr const char (&kTemporarySuffix)[sizeof profile_sharing::kWindowsTemporarySuffix] =
    profile_sharing::kWindowsTemporarySuffix;
constexpr ULONGLONG kStaleTemporaryAge100ns = ULONGLONG{profile_sharing::kWindowsTemporaryLifetimeSeconds} * 10000000ull;
constexpr size_t kTemporaryRandomLength = temporary_name::kRandomLength;
constexpr int kTemporaryNameAttempts = temporary_name::kAttempts;
// A write whose lock was lost before its rename takes it again and starts
// over, for as long as a writer waits for the lock: as a native writer does.
constexpr ULONGLONG kLostLockMilliseconds = profile_sharing::kLockWaitMilliseconds;
constexpr auto kIniFileMappingKey =
    JoinedName<char>("Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\", kProfileName);
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The largest copy read back for its check: the native library's limit on
// a profile, which no write of ours makes a file pass.
constexpr LONGLONG kMaxProfileBytes = static_cast<LONGLONG>(kMaxProfileSize);

// Paths in the Windows directory: the directory with its separator, and
// room for our longest name after it.
constexpr size_t kPathSize = MAX_PATH + 64;
struct ProfilePaths {
  char directory[kPathSize];  // "C:\windows\"
  size_t directory_length;
  char profile[kPathSize];
  char temporary[kPathSize];
};

bool FindProfilePaths(ProfilePaths* paths) {
  const UINT length = ::GetWindowsDirectoryA(paths->directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  paths->directory[length] = '\\';
  paths->directory[length + 1] = '\0';
  paths->directory_length = length + 1;
  std::memcpy(paths->profile, paths->directory, paths->directory_length);
  std::memcpy(paths->profile + paths->directory_length, kProfileFileName, std::strlen(kProfileFileName) + 1);
  return true;
}

void NameTemporary(ProfilePaths* paths) {
  char* name = paths->temporary;
  std::memcpy(name, paths->directory, paths->directory_length);
  name += paths->directory_length;
  std::memcpy(name, kTemporaryPrefix.text, sizeof kTemporaryPrefix.text - 1);
  name += sizeof kTemporaryPrefix.text - 1;
  temporary_name::AppendRandom(name);
  std::memcpy(name + kTemporaryRandomLength, kTemporarySuffix, sizeof kTemporarySuffix);
}

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// The native library's temporaries of this profile at once, ours once no
// writer can still be at work on them.
bool IsStale(const WIN32_FIND_DATAA& found, uint64_t now) {
  using profile_sharing::IsTemporaryName;
  if (IsTemporaryName(found.cFileName, kProfileFileName, kNativeTemporarySuffix)) return true;
  return IsTemporaryName(found.cFileName, kProfileFileName, kTemporarySuffix) &&
         now > Ticks(found.ftLastWriteTime) + kStaleTemporaryAge100ns;
}

// A writer killed mid-write leaves its temporary behind. Housekeeping:
// what cannot be removed is left.
void RemoveStaleTemporaries(const ProfilePaths& paths) {
  char pattern[kPathSize];
  std::memcpy(pattern, paths.directory, paths.directory_length);
  std::memcpy(pattern + paths.directory_length, kTemporaryPattern.text, sizeof kTemporaryPattern.text);
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const uint64_t now = Ticks(now_time);
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const size_t name_length = std::strlen(found.cFileName);
    if (!IsStale(found, now) || paths.directory_length + name_length >= kPathSize) continue;
    std::memcpy(pattern + paths.directory_length, found.cFileName, name_length + 1);
    ::DeleteFileA(pattern);
  } while (::FindNextFileA(search, &found) != 0);
  ::FindClose(search);
}

// Where the profile is no file we may replace: in place, as the service
// always wrote it.
bool MustWriteInPlace(DWORD attributes) {
  constexpr DWORD kNotReplaceable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotReplaceable) != 0;
}

bool ProfileIsMissing(DWORD attributes) {
  return attributes == INVALID_FILE_ATTRIBUTES &&
         (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND);
}

// A new file under a fresh temporary name, with the profile's attributes;
// INVALID_HANDLE_VALUE when none can be made. Where the profile's rights
// are known, the file is for its maker alone until it is given them: a
// copy left by a killed writer, or read before its rename, is never open
// to more than the profile is. Without a profile it gets the rights the
// directory gives a new file, as the service's own new profile would.
HANDLE CreateTemporary(ProfilePaths* paths, DWORD attributes, bool for_the_maker_alone) {
  const DWORD new_attributes = attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : attributes;
  SECURITY_ATTRIBUTES* const security = for_the_maker_alone ? windows_rights::ForTheMakerAlone() : nullptr;
  if (for_the_maker_alone && security == nullptr) return INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    NameTemporary(paths);
    const HANDLE made = ::CreateFileA(paths->temporary, GENERIC_WRITE, kShareAll, security, CREATE_NEW,
                                      new_attributes, nullptr);
    if (made != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return made;
  }
  return INVALID_HANDLE_VALUE;
}

// The open profile's rights, read before the copy is made, so that the
// copy is made for its maker alone only where it can be given them after.
HANDLE OpenProfile(const ProfilePaths& paths, windows_rights::FileRights* out_rights) {
  const HANDLE profile = ::CreateFileA(paths.profile, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (profile != INVALID_HANDLE_VALUE) windows_rights::ReadRights(profile, out_rights);
  return profile;
}

// The profile's bytes into the new file, through a buffer of the stack, and
// into out_old, to be held against what the service makes of them.
bool CopyContent(HANDLE profile, HANDLE temporary, std::string* out_old) noexcept {
  char chunk[16384];
  bool copied = true;
  try {
    for (DWORD got = 0; copied; ) {
      copied = ::ReadFile(profile, chunk, sizeof chunk, &got, nullptr) != 0;
      if (!copied || got == 0) break;
      out_old->append(chunk, got);
      DWORD put = 0;
      copied = ::WriteFile(temporary, chunk, got, &put, nullptr) != 0 && put == got;
    }
  } catch (...) {
    copied = false;
  }
  return copied;
}

// A copy of the profile (an empty file where there is none yet) under a
// fresh temporary name, and the new file's index, by which the write knows
// it again after the service has had it.
// What the write knows of the profile as it copied it.
struct Original {
  std::string bytes;
  bool copied = false;  // false: there was no profile
  windows_rights::FileRights rights;
};

enum class Copy { kMade, kFailed, kInPlace };
Copy CopyProfile(ProfilePaths* paths, uint64_t* out_index, Original* out_original) {
  const DWORD attributes = ::GetFileAttributesA(paths->profile);
  const bool missing = ProfileIsMissing(attributes);
  if (MustWriteInPlace(attributes) || (attributes == INVALID_FILE_ATTRIBUTES && !missing)) return Copy::kInPlace;
  const HANDLE profile = missing ? INVALID_HANDLE_VALUE : OpenProfile(*paths, &out_original->rights);
  if (!missing && profile == INVALID_HANDLE_VALUE) return Copy::kFailed;
  const HANDLE temporary = CreateTemporary(paths, attributes, out_original->rights.known);
  if (temporary == INVALID_HANDLE_VALUE) {
    if (profile != INVALID_HANDLE_VALUE) ::CloseHandle(profile);
    // A directory that refuses new files.
    return Copy::kInPlace;
  }
  const bool made = file_identity::IndexOfHandle(temporary, out_index) &&
                    (missing || CopyContent(profile, temporary, &out_original->bytes));
  out_original->copied = !missing;
  if (profile != INVALID_HANDLE_VALUE) ::CloseHandle(profile);
  ::CloseHandle(temporary);
  if (made) return Copy::kMade;
  ::DeleteFileA(paths->temporary);
  return Copy::kFailed;
}

// The edited copy, opened again as ours: the same file we made (a writer
// that took the lock from under us may have removed it, and the service
// would then have made a new one holding only this entry).
HANDLE ReopenOwnTemporary(const ProfilePaths& paths, uint64_t index, bool to_give_rights) {
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | (to_give_rights ? WRITE_DAC | WRITE_OWNER : 0);
  const HANDLE file = ::CreateFileA(paths.temporary, access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  uint64_t index_now = 0;
  if (file_identity::IndexOfHandle(file, &index_now) && index_now == index) return file;
  ::CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

// The open copy takes the profile's name in one step, replacing it.
bool RenameOnce(HANDLE temporary, const ProfilePaths& paths) {
  union {
    FILE_RENAME_INFO rename;
    char bytes[sizeof(FILE_RENAME_INFO) + kPathSize * sizeof(WCHAR)];
  } request{};
  const int length = ::MultiByteToWideChar(CP_ACP, 0, paths.profile, -1, request.rename.FileName, kPathSize);
  if (length <= 1) return false;
  request.rename.ReplaceIfExists = TRUE;
  request.rename.FileNameLength = static_cast<DWORD>((length - 1) * sizeof(WCHAR));
  return ::SetFileInformationByHandle(temporary, FileRenameInfo, &request, sizeof request) != 0;
}

// Wine refuses to replace a file that any Windows program has open, and
// Windows one that is open without FILE_SHARE_DELETE. Under the lock no
// program of ours has it open, but another program (or one of ours whose
// lock file was just deleted) may be reading it for a moment: the rename is
// tried again for a while. A profile still held after that is held by a
// program that keeps it open (an editor, a program reading it with fopen),
// maybe for hours: the write goes in place under the journal, and so do the
// process's next writes, for as long as a cheap probe finds the profile
// still held, so that only the first of them waits.
constexpr ULONGLONG kRenameRetryMilliseconds = 1000;
bool g_profile_held_open = false;  // used under the view's lock

// Whether another handle keeps the profile from being replaced: an open for
// delete access is refused while one is open without FILE_SHARE_DELETE.
bool ProfileStillHeldOpen(const ProfilePaths& paths) {
  const HANDLE probe = ::CreateFileA(paths.profile, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

enum class Rename { kDone, kRefused, kLockLost };
Rename RenameOverProfile(HANDLE temporary, const ProfilePaths& paths) {
  const ULONGLONG deadline = ::GetTickCount64() + kRenameRetryMilliseconds;
  for (;;) {
    // The lock is checked before every attempt, so that the instant between
    // the check and the rename stays as short as one call.
    if (!ViewLockStillAtName()) return Rename::kLockLost;
    if (RenameOnce(temporary, paths)) return Rename::kDone;
    const DWORD error = ::GetLastError();
    // Our copy gone from under us: the lock was lost.
    if (error == ERROR_FILE_NOT_FOUND) return Rename::kLockLost;
    // Any other refusal leaves the write to the journal's path, which
    // checks what the service wrote there too.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return Rename::kRefused;
    if (::GetTickCount64() >= deadline) {
      g_profile_held_open = true;
      return Rename::kRefused;
    }
    ::Sleep(1);
  }
}

// The whole content of the open file.
bool ReadWhole(HANDLE file, std::string* out_bytes) noexcept {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) == 0 || size.QuadPart > kMaxProfileBytes) return false;
  try {
    // One byte more than the size, to find the end in the same read.
    out_bytes->resize(static_cast<size_t>(size.QuadPart) + 1);
  } catch (...) {
    return false;
  }
  // A file read gives fewer bytes than asked for only at its end; a copy
  // that has grown past its size since is refused.
  size_t have = 0;
  for (;;) {
    const DWORD room = static_cast<DWORD>(std::min<size_t>(out_bytes->size() - have, 1u << 30));
    DWORD got = 0;
    if (room == 0 || ::ReadFile(file, out_bytes->data() + have, room, &got, nullptr) == 0) return false;
    have += got;
    if (got < room) break;
  }
  out_bytes->resize(have);
  return true;
}

// Whether the copy as the service left it holds the whole profile with the
// edit. The service reports success whatever its own writes did (on a full
// disk it leaves the copy cut and says it wrote it), so the copy is read
// back and compared with what was copied, as a reader would read both.
bool CopyHoldsTheEdit(HANDLE temporary, const Original& original, LPCSTR section, LPCSTR key, LPCSTR value) {
  std::string edited;
  if (!ReadWhole(temporary, &edited)) return false;
  const auto given = [](LPCSTR text) {
    return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
  };
  return content_check::HoldsOldContentWithEntry(original.bytes, edited, section, given(key), given(value));
}

// The rename into the directory's own record on disk, where the system
// lets a directory be flushed (Wine: an fsync of the directory; Windows:
// the file system commits the directory's metadata). After the rename a
// failure here fails nothing: the new profile is in place.
void FlushDirectory(const ProfilePaths& paths) {
  if (FlushViewDirectory()) return;
  char directory[kPathSize];
  std::memcpy(directory, paths.directory, paths.directory_length - 1);
  directory[paths.directory_length - 1] = '\0';
  const HANDLE handle = ::CreateFileA(directory, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  ::FlushFileBuffers(handle);
  ::CloseHandle(handle);
}

enum class Outcome { kWritten, kFailed, kLockLost, kInPlace };

// What a write is made under: the entry condition_section/condition_key
// reads as number (the product's enrolment), looked at in the same hold of
// the lock as the write.
struct Condition {
  LPCSTR section;
  LPCSTR key;
  UINT number;
};

// What one write makes of the profile: the service's edit of one entry,
// made only while the condition holds (the four calls' writes), or, where
// whole is set, a new text made from the old bytes (the tool's edits). Both
// go the same way: a checked copy renamed over the profile, else in place
// under the journal.
struct Edit {
  LPCSTR section = nullptr;
  LPCSTR key = nullptr;
  LPCSTR value = nullptr;
  const Condition* condition = nullptr;
  const WholeProfileEdit* whole = nullptr;
};

// The service's own answer (or the one it gave on the profile as it is now:
// GetPrivateProfileIntA of private_profile.h).
bool ConditionHoldsByTheService(const Condition* condition) {
  return condition == nullptr ||
         GetPrivateProfileIntA(condition->section, condition->key, 0, kProfileFileName) == condition->number;
}

// Text the service and ini_text read alike in every code page: printable
// ASCII, tabs and line ends. A byte-order mark, a zero byte, another control
// byte or a blank of the code page's (which the service trims and ini_text
// keeps), a letter of the code page's (whose case the service folds and
// ini_text does not) or a double-byte character (whose second byte may look
// like a bracket) is none.
bool IsPlainText(std::string_view text) {
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if ((code < 0x20 || code > 0x7E) && code != '\t' && code != '\r' && code != '\n') return false;
  }
  return true;
}

// The number of a value of plain decimal digits, as the service reads it;
// nullopt for any other value (a sign, a prefix, blanks, an overflow).
std::optional<UINT> PlainNumber(std::string_view value) {
  constexpr size_t kMaxPlainDigits = 9;  // below 2^32 whatever they are
  if (value.empty() || value.size() > kMaxPlainDigits || (value[0] == '0' && value.size() > 1)) return std::nullopt;
  UINT number = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + static_cast<UINT>(digit - '0');
  }
  return number;
}

// The condition, read from the bytes of the profile the write has just
// copied under the lock, where that reading is the service's: an entry of
// plain digits, found in plain text from the file's first byte to the end
// of its line, so that every line that could decide which section and which
// line the service finds reads alike (what follows it cannot). The stored
// values of the products' sections are not plain text, so this holds where
// the enrolments come first, as the registry writes them. Elsewhere the
// service is asked, so that the answer is always the one it gives.
bool ConditionHolds(const Condition* condition, const Original& original) {
  if (condition == nullptr) return true;
  if (original.copied && IsPlainText(condition->section) && IsPlainText(condition->key)) {
    const std::string_view bytes = original.bytes;
    const std::optional<std::string_view> value = ini_text::FindValue(bytes, condition->section, condition->key);
    const std::optional<UINT> number = value ? PlainNumber(*value) : std::nullopt;
    if (number) {
      const size_t line_end = bytes.find_first_of("\r\n", static_cast<size_t>(value->data() - bytes.data()));
      if (IsPlainText(bytes.substr(0, line_end))) return *number == condition->number;
    }
  }
  return ConditionHoldsByTheService(condition);
}

// The copy's bytes replaced by a new text, each write's result checked (our
// own writes, unlike the service's, say when a disk is full).
bool ReplaceContent(HANDLE file, const std::string& content) noexcept {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(file) == 0) return false;
  for (size_t at = 0; at < content.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - at, 1u << 20));
    DWORD wrote = 0;
    if (::WriteFile(file, content.data() + at, chunk, &wrote, nullptr) == 0 || wrote == 0) return false;
    at += wrote;
  }
  return true;
}

// The copy, edited by the service, checked to hold the profile with the
// edit, given the profile's rights, flushed, checked to be ours and our
// lock's, and renamed over the profile, whose directory is then flushed.
Outcome WriteThroughCopy(const Edit& edit, ProfilePaths* paths, Original* original) {
  if (ViewLockFileIsNew()) RemoveStaleTemporaries(*paths);
  if (g_profile_held_open) {
    g_profile_held_open = ProfileStillHeldOpen(*paths);
    if (g_profile_held_open) return Outcome::kInPlace;
  }
  uint64_t index = 0;
  switch (CopyProfile(paths, &index, original)) {
    case Copy::kMade:
      break;
    case Copy::kFailed:
      return Outcome::kFailed;
    case Copy::kInPlace:
      return Outcome::kInPlace;
  }
  std::string new_content;
  const bool edited = edit.whole != nullptr
                          ? (*edit.whole)(original->bytes, &new_content)
                          : ConditionHolds(edit.condition, *original) &&
                                ::WritePrivateProfileStringA(edit.section, edit.key, edit.value, paths->temporary) != 0;
  if (!edited) {
    ::DeleteFileA(paths->temporary);
    return Outcome::kFailed;
  }
  const bool give_rights = original->rights.known;
  const HANDLE temporary = ReopenOwnTemporary(*paths, index, give_rights);
  if (temporary == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(paths->temporary);
    return Outcome::kLockLost;
  }
  Outcome outcome = Outcome::kFailed;
  const bool holds = edit.whole != nullptr ? ReplaceContent(temporary, new_content)
                                           : CopyHoldsTheEdit(temporary, *original, edit.section, edit.key, edit.value);
  if (holds &&
      (!give_rights || windows_rights::GiveProfileRights(temporary, original->rights)) &&
      ::FlushFileBuffers(temporary) != 0) {
    switch (RenameOverProfile(temporary, *paths)) {
      case Rename::kDone:
        outcome = Outcome::kWritten;
        break;
      case Rename::kLockLost:
        outcome = Outcome::kLockLost;
        break;
      case Rename::kRefused:
        outcome = Outcome::kInPlace;
        break;
    }
  }
  if (outcome != Outcome::kWritten) {
    FILE_DISPOSITION_INFO remove{TRUE};
    ::SetFileInformationByHandle(temporary, FileDispositionInfo, &remove, sizeof remove);
  }
  ::CloseHandle(temporary);
  if (outcome == Outcome::kWritten) FlushDirectory(*paths);
  return outcome;
}

// Whether the profile as the service left it holds the old content with
// the edit, as a reader would read both.
bool HoldsEdit(const std::string& old_content, const std::string& new_content, LPCSTR section, LPCSTR key,
               LPCSTR value) {
  const auto given = [](LPCSTR text) {
    return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
  };
  return content_check::HoldsOldContentWithEntry(old_content, new_content, section, given(key), given(value));
}

bool FlushFile(const char* path) {
  const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = ::FlushFileBuffers(file) != 0;
  ::CloseHandle(file);
  return flushed;
}

// Where no rename can replace the profile (a directory that refuses new
// files, a profile another program holds open, a read-only profile, a link),
// the service writes the profile itself, in place, which it does by cutting
// it and writing it again. The old bytes go to the rollback journal first
// (common/rollback_journal.h), so that a writer killed in the middle is
// undone by the next holder of the lock; what the service wrote is read back
// and checked, flushed, and only then is the journal emptied. A write the
// service could not make whole (a full disk) is undone at once.
//
// Where there is no journal to be had (the session mutex stands in for the
// lock file, or the lock file is ours to read only) the service writes in
// place as it always did, and a writer killed in the middle may leave the
// profile cut: docs/windows.md says so.
Outcome WriteInPlace(const Edit& edit, const ProfilePaths& paths) noexcept {
  const bool whole = edit.whole != nullptr;
  if (!whole && !ConditionHoldsByTheService(edit.condition)) return Outcome::kFailed;
  const auto service_write = [&] {
    return ::WritePrivateProfileStringA(edit.section, edit.key, edit.value, kProfileFileName) ? Outcome::kWritten
                                                                                              : Outcome::kFailed;
  };
  const HANDLE journal = ViewJournalFile();
  if (journal == INVALID_HANDLE_VALUE) {
    // A whole new text with nothing to undo it by is not written.
    return whole ? Outcome::kFailed : service_write();
  }
  if (!ViewLockStillAtName()) return Outcome::kLockLost;
  try {
    std::string old_content;
    std::string new_text;
    if (!journal_file::ReadWholeFile(paths.profile, &old_content)) {
      // No profile yet: a write that dies leaves no profile or a new one.
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) return Outcome::kFailed;
      if (!whole) return service_write();
      return (*edit.whole)(std::string(), &new_text) && journal_file::WriteWholeFile(paths.profile, new_text)
                 ? Outcome::kWritten
                 : Outcome::kFailed;
    }
    if (whole && !(*edit.whole)(old_content, &new_text)) return Outcome::kFailed;
    if (!journal_file::Begin(journal, old_content)) {
      journal_file::Clear(journal);
      return Outcome::kFailed;
    }
    // The service's own result says nothing of a full disk: what it wrote is
    // what counts.
    if (whole) {
      journal_file::WriteWholeFile(paths.profile, new_text);
    } else {
      ::WritePrivateProfileStringA(edit.section, edit.key, edit.value, kProfileFileName);
    }
    std::string new_content;
    const bool read_back = journal_file::ReadWholeFile(paths.profile, &new_content);
    const bool holds = whole ? new_content == new_text
                             : HoldsEdit(old_content, new_content, edit.section, edit.key, edit.value);
    if (read_back && holds && FlushFile(paths.profile) && journal_file::Clear(journal)) return Outcome::kWritten;
    // Undone now; where even that fails, the journal stays for the next
    // holder of the lock.
    if ((read_back && new_content == old_content) || journal_file::WriteWholeFile(paths.profile, old_content)) {
      journal_file::Clear(journal);
    }
    return Outcome::kFailed;
  } catch (...) {
    return Outcome::kFailed;
  }
}

// The write allocates (the old bytes, the copy read back): where memory
// runs out it fails, and nothing is changed.
Outcome WriteThroughCopyOrFail(const Edit& edit, ProfilePaths* paths) noexcept {
  try {
    Original original;
    return WriteThroughCopy(edit, paths, &original);
  } catch (...) {
    return Outcome::kFailed;
  }
}

}  // namespace

// Whether the service keeps this profile in the registry. RegOpenKeyExA is
// looked up in kernel32, which exports it on the systems we run on, so that
// the module keeps importing kernel32 alone; the answer is the same for the
// life of the process (the service reads the mapping once).
bool ProfileIsMappedToTheRegistry() noexcept {
  using OpenKey = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
  using CloseKey = LONG(WINAPI*)(HKEY);
  static const int mapped = [] {
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return 0;
    const auto open_key = reinterpret_cast<OpenKey>(reinterpret_cast<void*>(::GetProcAddress(kernel, "RegOpenKeyExA")));
    const auto close_key = reinterpret_cast<CloseKey>(reinterpret_cast<void*>(::GetProcAddress(kernel, "RegCloseKey")));
    if (open_key == nullptr || close_key == nullptr) return 0;
    HKEY key = nullptr;
    if (open_key(HKEY_LOCAL_MACHINE, kIniFileMappingKey.text, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    close_key(key);
    return 1;
  }();
  return mapped != 0;
}

namespace {

// A write under the view's lock: through a copy, else in place; started
// again on the lock file at the name where the lock was lost, for as long
// as a writer waits for the lock.
BOOL WriteWithRetries(const Edit& edit, ProfilePaths* paths) {
  const ULONGLONG deadline = ::GetTickCount64() + kLostLockMilliseconds;
  while (::GetTickCount64() < deadline) {
    switch (WriteThroughCopyOrFail(edit, paths)) {
      case Outcome::kWritten:
        return TRUE;
      case Outcome::kFailed:
        return FALSE;
      case Outcome::kInPlace:
        switch (WriteInPlace(edit, *paths)) {
          case Outcome::kWritten:
            return TRUE;
          case Outcome::kLockLost:
            if (!RetakeViewLock()) return FALSE;
            continue;
          default:
            return FALSE;
        }
      case Outcome::kLockLost:
        if (!RetakeViewLock()) return FALSE;
        break;
    }
  }
  return FALSE;
}

// The paths of a profile named by its full path: its directory with the
// separator, and the profile.
bool ProfilePathsOf(const char* path, ProfilePaths* paths) {
  const size_t length = std::strlen(path);
  const char* const backslash = std::strrchr(path, '\\');
  const char* const slash = std::strrchr(path, '/');
  const char* const separator = slash == nullptr || (backslash != nullptr && backslash > slash) ? backslash : slash;
  if (length >= MAX_PATH || separator == nullptr) return false;
  paths->directory_length = static_cast<size_t>(separator - path) + 1;
  std::memcpy(paths->directory, path, paths->directory_length);
  paths->directory[paths->directory_length] = '\0';
  std::memcpy(paths->profile, path, length + 1);
  return true;
}

// The shared profile's write, made only while the condition holds (none:
// always); the condition is looked at under the same hold of the lock as
// the write, on every attempt.
BOOL WriteSharedProfile(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name, const Condition* condition) {
  // A null section asks the service to flush its cache: nothing to copy.
  if (file_name == nullptr || std::strcmp(file_name, kProfileFileName) != 0 || section == nullptr) {
    if (condition != nullptr &&
        GetPrivateProfileIntA(condition->section, condition->key, 0, file_name) != condition->number) {
      return FALSE;
    }
    return ::WritePrivateProfileStringA(section, key, value, file_name);
  }
  const ProfileViewScope view;
  if (!view.held()) return FALSE;
  ProfilePaths paths;
  if (!FindProfilePaths(&paths) || ProfileIsMappedToTheRegistry()) {
    if (!ConditionHoldsByTheService(condition)) return FALSE;
    return ::WritePrivateProfileStringA(section, key, value, file_name);
  }
  const Edit edit{section, key, value, condition, nullptr};
  return WriteWithRetries(edit, &paths);
}

}  // namespace

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name) noexcept {
  return WriteSharedProfile(section, key, value, file_name, nullptr);
}

// The view holds the lock between processes for the check and the write:
// the service's own read (or the copy's bytes, read as it reads them) and
// our write under one lock are one step.
int WriteEntryWhileNumberIs(const char* section, const char* key, const char* value, const char* condition_section,
                            const char* condition_key, unsigned int condition_number, const char* file_name) noexcept {
  if (condition_section == nullptr || condition_key == nullptr) return 0;
  const ProfileViewScope view;
  if (!view.held()) return 0;
  const Condition condition{condition_section, condition_key, condition_number};
  return WriteSharedProfile(section, key, value, file_name, &condition) ? 1 : 0;
}

bool RewriteProfile(const char* path, const WholeProfileEdit& edit) noexcept {
  if (path == nullptr) return false;
  const ProfileViewScope view;
  if (!view.held()) return false;
  ProfilePaths paths;
  if (!ProfilePathsOf(path, &paths)) return false;
  const Edit whole{nullptr, nullptr, nullptr, nullptr, &edit};
  return WriteWithRetries(whole, &paths) != 0;
}

}  // namespace zdrel
