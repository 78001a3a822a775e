// The tool's platform on Windows: the profile the module uses (the Windows
// directory's zandurel.ini), read through kernel32 as the module reads it
// and written under the module's lock; the console's code page for text;
// change notification for watch.
//
// The commands that change more than one entry (unset, remove, copy, load)
// have no service call to go through, so they write the whole file here,
// as the module's own writes reach the profile: under the lock between
// processes the module's view takes (the same lock file, the same byte), a
// new copy beside the profile, made for its maker alone, filled, flushed,
// given the profile's rights and renamed over it in one step, after the
// lock is proved to be on the lock file still at its name. A tool killed at
// any instant leaves the old profile or the new one, and a temporary that
// the module's next write sweeps once it is stale (common/profile_sharing.h
// names them). Where no rename can serve (a profile held open without
// letting it be replaced, a directory that refuses new files), the write
// is refused and the profile left as it was.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>  // CommandLineToArgvW, in shell32, which every Windows ships

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/profile_sharing.h"
#include "profile/file_rights_windows.h"
#include "profile/private_profile.h"
#include "profile/profile_rewrite_windows.h"
#include "profile/profile_view_windows.h"
#include "profile/registry.h"

namespace zdrel::tool::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr UINT kUtf8CodePage = CP_UTF8;
constexpr UINT kAsciiCodePage = 20127;  // US-ASCII
// What chose the profile when no option named one.
constexpr const char* kWindowsDirectory = "the Windows directory";

failure_record::Failure g_failure;  // the tool runs its command on one thread

void Record(failure_record::Kind kind, failure_record::Step step, const std::string& path, int error = 0) {
  g_failure = {kind, step, path, error};
}

// The errno that tells a person what a Windows error does.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}


std::string WindowsDirectory() {
  char directory[MAX_PATH + 1];
  const UINT length = ::GetWindowsDirectoryA(directory, sizeof directory);
  return length == 0 || length >= sizeof directory ? std::string() : std::string(directory, length);
}

std::string ModuleProfilePath() {
  const std::string directory = WindowsDirectory();
  return directory.empty() ? directory : directory + "\\" + kProfileFileName;
}

// The file a name the library is given leads to: a bare name lies in the
// Windows directory, as the service places it.
std::string PathOf(const char* file_name) {
  return std::strcmp(file_name, kProfileFileName) == 0 ? ModuleProfilePath() : std::string(file_name);
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 2];
  const DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length == 0 || length >= sizeof full ? path : std::string(full, length);
}

bool EqualPaths(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) return false;
  for (size_t at = 0; at < left.size(); ++at) {
    const char a = left[at] == '/' ? '\\' : LowerAscii(left[at]);
    const char b = right[at] == '/' ? '\\' : LowerAscii(right[at]);
    if (a != b) return false;
  }
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (ok()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

HANDLE OpenForReading(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads all of file into out, up to limit bytes; kTooLarge past it.
FileRead ReadAll(HANDLE file, std::size_t limit, std::string* out_content) {
  char chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      // A pipe whose writer closed ends the input.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {};
      return {FileRead::Outcome::kSystemError, ErrnoOf(::GetLastError())};
    }
    if (got == 0) return {};
    if (out_content->size() + got > limit) return {FileRead::Outcome::kTooLarge, 0};
    out_content->append(chunk, got);
  }
}

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}


// ---- text ----

// The Windows code page a character set's name means: "cp1252",
// "windows-1252", "1252", "UTF-8", iconv's name of ASCII; 0 for none.
UINT CodePageNumber(const std::string& name) {
  std::string folded;
  for (char c : name) folded += LowerAscii(c);
  if (folded == "utf-8" || folded == "utf8") return kUtf8CodePage;
  if (folded == "ansi_x3.4-1968" || folded == "ascii" || folded == "us-ascii") return kAsciiCodePage;
  for (const char* prefix : {"cp", "windows-", "ibm", ""}) {
    const size_t length = std::strlen(prefix);
    if (folded.compare(0, length, prefix) != 0 || folded.size() == length || folded.size() > length + 5) continue;
    UINT number = 0;
    bool digits = true;
    for (size_t at = length; at < folded.size(); ++at) {
      digits = digits && folded[at] >= '0' && folded[at] <= '9';
      number = number * 10 + static_cast<UINT>(folded[at] - '0');
    }
    if (digits && number != 0 && ::IsValidCodePage(number)) return number;
  }
  return 0;
}

// How many bytes the character at the front of bytes takes in code_page.
size_t CharacterLength(UINT code_page, std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  size_t length = 1;
  if (code_page == kUtf8CodePage) {
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  } else if (lead >= 0x80 && ::IsDBCSLeadByteEx(code_page, lead)) {
    length = 2;
  }
  return std::min(length, bytes.size());
}

// UTF-16 in a code page, whole or not at all. No best fit: a character the
// code page lacks is refused, never stored as a look-alike or "?".
bool ConvertFromUtf16(UINT to, std::wstring_view wide, std::string* out) {
  if (wide.empty()) return true;
  const int wide_length = static_cast<int>(wide.size());
  const bool utf8 = to == kUtf8CodePage;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* const used_default = utf8 ? nullptr : &defaulted;
  const int length = ::WideCharToMultiByte(to, flags, wide.data(), wide_length, nullptr, 0, nullptr, used_default);
  if (length <= 0 || defaulted) return false;
  std::string converted(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(to, flags, wide.data(), wide_length, converted.data(), length, nullptr, used_default);
  if (defaulted) return false;
  out->append(converted);
  return true;
}

// One conversion through UTF-16, whole or not at all.
bool ConvertWhole(UINT from, UINT to, std::string_view in, std::string* out) {
  if (in.empty()) return true;
  const int in_length = static_cast<int>(in.size());
  const int wide_length = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), in_length, nullptr, 0);
  if (wide_length <= 0) return false;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), in_length, wide.data(), wide_length);
  return ConvertFromUtf16(to, wide, out);
}

// ---- time ----

// Days since 1970-01-01 of a civil date (proleptic Gregorian), any day of
// a month taken as an offset from its first, as timegm takes it.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void CivilFromDays(int64_t days, int64_t* out_year, unsigned* out_month, unsigned* out_day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *out_day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *out_month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *out_year = static_cast<int64_t>(year_of_era) + era * 400 + (*out_month <= 2);
}

// A number of at most max_digits digits at *at, within [low, high].
bool ReadField(const char** at, int max_digits, unsigned low, unsigned high, unsigned* out_value) {
  unsigned value = 0;
  int digits = 0;
  while (digits < max_digits && **at >= '0' && **at <= '9') {
    value = value * 10 + static_cast<unsigned>(*(*at)++ - '0');
    ++digits;
  }
  *out_value = value;
  return digits > 0 && value >= low && value <= high;
}

bool ReadSeparator(const char** at, char separator) { return *(*at)++ == separator; }

// ---- watching ----

HANDLE g_stop_event = nullptr;

BOOL WINAPI StopRequested(DWORD /*event*/) {
  ::SetEvent(g_stop_event);
  return TRUE;
}

}  // namespace

const char* const kDirectoryVariable = "";

std::string ArgumentCharacterSet() { return kUtf8; }

std::string JsonCharacterSet() { return kUtf8; }

bool Arguments(int argc, char** argv, std::vector<std::string>* out_arguments, std::string* out_lacking) {
  int count = 0;
  LPWSTR* const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) ::LocalFree(wide);
    out_arguments->assign(argv, argv + argc);
    return true;
  }
  const UINT code_page = kUtf8CodePage;
  bool whole = true;
  for (int index = 0; index < count && whole; ++index) {
    std::string argument;
    whole = ConvertFromUtf16(code_page, wide[index], &argument);
    if (!whole) *out_lacking = std::to_string(index);
    out_arguments->push_back(std::move(argument));
  }
  ::LocalFree(wide);
  return whole;
}

bool DefaultProfilePath(std::string* out_path, std::string* out_chosen_by) {
  *out_path = ModuleProfilePath();
  *out_chosen_by = kWindowsDirectory;
  return !out_path->empty();
}

std::string PlacementNote(const std::string& /*chosen_by*/) { return ""; }

std::string DefaultWinePrefix() { return ""; }

std::string DirectoryOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  // "C:\" keeps its separator: "C:" alone is the drive's working directory.
  if (separator == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, separator);
}

std::string LibraryName(const std::string& path) {
  const std::string module_profile = ModuleProfilePath();
  return !module_profile.empty() && EqualPaths(FullPath(path), FullPath(module_profile)) ? kProfileFileName : path;
}

std::string DefaultCodePage() { return "cp" + std::to_string(::GetACP()); }

int DirectoryProblem(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(DirectoryOf(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(::GetLastError());
  return IsDirectory(attributes) ? 0 : ENOTDIR;
}

const char* ProfileProblem(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? nullptr : "it cannot be looked at";
  }
  if (IsDirectory(attributes)) return "it is a directory";
  const Handle file(OpenForReading(path));
  if (!file.ok()) {
    errno = ErrnoOf(::GetLastError());
    return kCannotOpen;
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return "it is no regular file";
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return "it cannot be looked at";
  return static_cast<uint64_t>(size.QuadPart) > kMaxProfileSize ? "it is larger than the 64 MiB a profile may hold"
                                                                  : nullptr;
}

// The module's lock is a byte-range lock, which a Windows file server
// carries to every machine that opens the file: no file system here keeps
// its locks on one machine.
const char* SharingProblem(const std::string& /*path*/) { return nullptr; }

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file's rights are an access list, which the Explorer's Security tab
// and icacls show better than a line here could.
std::string RightsOf(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "the file is read-only (attrib -r clears it)";
  }
  return "";
}

std::string ErrorName(int error) {
  switch (error) {
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case EBUSY: return "EBUSY";
    case ENOSPC: return "ENOSPC";
    case EEXIST: return "EEXIST";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOMEM: return "ENOMEM";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    default: return std::to_string(error);
  }
}

bool ReadProfileText(const std::string& profile, std::string* out_text) {
  if (!Exists(profile)) {
    out_text->clear();
    return true;
  }
  const Handle file(OpenForReading(profile));
  std::string bytes;
  if (!file.ok() || ReadAll(file.get(), kMaxProfileSize, &bytes).outcome != FileRead::Outcome::kRead) return false;
  *out_text = text_encoding::Decode(std::move(bytes)).text;
  return true;
}

std::size_t MaxProfileSize() { return kMaxProfileSize; }

bool EditProfile(const char* file_name, const TextEdit& edit) {
  const std::string path = PathOf(file_name);
  bool too_large = false;
  const bool saved = RewriteProfile(path.c_str(), [&](const std::string& old_bytes, std::string* out_new_bytes) {
    text_encoding::WorkingText working = text_encoding::Decode(old_bytes);
    if (!edit(working.encoding, &working.text)) return false;
    *out_new_bytes = text_encoding::Encode(working);
    too_large = out_new_bytes->size() > kMaxProfileSize;
    return !too_large;
  });
  if (too_large) Record(failure_record::Kind::kSizeLimit, failure_record::Step::kWrite, path);
  return saved;
}

void ForgetFailure() { g_failure = {}; }

const failure_record::Failure& LastFailure() { return g_failure; }

FileRead ReadWholeFile(const std::string& file, std::size_t limit, std::string* out_content) {
  if (file == "-") {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) return {FileRead::Outcome::kSystemError, EBADF};
    return ReadAll(input, limit, out_content);
  }
  const DWORD attributes = ::GetFileAttributesA(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {FileRead::Outcome::kSystemError, ErrnoOf(::GetLastError())};
  if (IsDirectory(attributes)) return {FileRead::Outcome::kNotRegular, 0};
  const Handle opened(OpenForReading(file));
  if (!opened.ok()) return {FileRead::Outcome::kSystemError, ErrnoOf(::GetLastError())};
  if (::GetFileType(opened.get()) != FILE_TYPE_DISK) return {FileRead::Outcome::kNotRegular, 0};
  return ReadAll(opened.get(), limit, out_content);
}

// ---- time ----

std::string UtcText(int64_t seconds) {
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const int64_t in_day = seconds - days * 86400;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month, day,
                static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60));
  return text;
}

bool UtcSeconds(const std::string& text, int64_t* out_seconds) {
  const char* at = text.c_str();
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  if (!ReadField(&at, 4, 0, 9999, &year) || !ReadSeparator(&at, '-') || !ReadField(&at, 2, 1, 12, &month) ||
      !ReadSeparator(&at, '-') || !ReadField(&at, 2, 1, 31, &day) || !ReadSeparator(&at, 'T') ||
      !ReadField(&at, 2, 0, 23, &hour) || !ReadSeparator(&at, ':') || !ReadField(&at, 2, 0, 59, &minute) ||
      !ReadSeparator(&at, ':') || !ReadField(&at, 2, 0, 60, &second) || !ReadSeparator(&at, 'Z') || *at != '\0') {
    return false;
  }
  *out_seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// ---- text ----

const char* const kUtf8 = "UTF-8";
const char* const kAscii = "ANSI_X3.4-1968";
const char* const kUnknownCodePage = "Windows knows no such code page (chcp, and the code pages of intl.cpl)";

// The handle holds the two code pages, from in its low half and to in its
// high half: Windows converts with no state kept between calls.
bool Converter::Open(const std::string& to, const std::string& from) {
  Close();
  const UINT to_number = CodePageNumber(to);
  const UINT from_number = CodePageNumber(from);
  if (to_number == 0 || from_number == 0) return false;
  handle_ = reinterpret_cast<void*>((static_cast<uintptr_t>(to_number) << 16) | from_number);
  return true;
}

void Converter::Close() { handle_ = nullptr; }

bool Converter::Convert(std::string_view* in, std::string* out) const {
  const auto pages = reinterpret_cast<uintptr_t>(handle_);
  const auto from = static_cast<UINT>(pages & 0xFFFF);
  const auto to = static_cast<UINT>(pages >> 16);
  if (ConvertWhole(from, to, *in, out)) {
    in->remove_prefix(in->size());
    return true;
  }
  // Character by character up to the first that does not convert.
  while (!in->empty()) {
    const size_t length = CharacterLength(from, *in);
    if (!ConvertWhole(from, to, in->substr(0, length), out)) return false;
    in->remove_prefix(length);
  }
  return true;
}

// The console's code page, where the tool writes to one; else (output to
// a file or a pipe, no console at all) the ANSI code page, in which a
// Windows program's text files are read.
std::string UserCharacterSet() {
  UINT code_page = ::GetConsoleOutputCP();
  if (code_page == 0) code_page = ::GetACP();
  if (code_page == kUtf8CodePage) return kUtf8;
  if (code_page == kAsciiCodePage) return kAscii;
  return "cp" + std::to_string(code_page);
}

// ---- watching a directory ----

struct DirectoryWatch::State {
  std::string directory;
  HANDLE change = INVALID_HANDLE_VALUE;
};

DirectoryWatch::DirectoryWatch(std::string directory) : state_(std::make_unique<State>()) {
  state_->directory = std::move(directory);
}

DirectoryWatch::~DirectoryWatch() {
  if (state_->change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(state_->change);
}

bool DirectoryWatch::Start() {
  if (!Arm()) {
    errno = ErrnoOf(::GetLastError());
    return false;
  }
  if (g_stop_event == nullptr) g_stop_event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(StopRequested, TRUE);
  return true;
}

bool DirectoryWatch::Arm() {
  if (state_->change == INVALID_HANDLE_VALUE) {
    // A write renames a new file over the profile: a change of names, and
    // of the last write's time for the service's own writes in place.
    state_->change = ::FindFirstChangeNotificationA(
        state_->directory.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
  }
  return state_->change != INVALID_HANDLE_VALUE;
}

bool DirectoryWatch::Wait(int timeout_ms) {
  const DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  if (state_->change == INVALID_HANDLE_VALUE) {
    return ::WaitForSingleObject(g_stop_event, timeout) != WAIT_OBJECT_0;
  }
  const HANDLE waits[2] = {state_->change, g_stop_event};
  const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, timeout);
  if (woken == WAIT_OBJECT_0 + 1) return false;
  // A directory that went from its name ends the notification: it is
  // armed again once a directory of that name is back.
  if (woken == WAIT_OBJECT_0 && !::FindNextChangeNotification(state_->change)) {
    ::FindCloseChangeNotification(state_->change);
    state_->change = INVALID_HANDLE_VALUE;
  }
  return true;
}

}  // namespace zdrel::tool::platform
