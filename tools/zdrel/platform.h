// What the tool asks of the system it runs on, and nothing else: the
// commands above it read the same on every platform. platform_posix.cpp
// answers here (inotify, iconv, the locale, stat and open, the password
// database), platform_windows.cpp on Windows (the Windows directory, the
// console's code page, the module's lock and its whole-file writes, change
// notification); CMake picks the one that fits.
#ifndef ZDREL_TOOLS_ZDREL_PLATFORM_H
#define ZDREL_TOOLS_ZDREL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "privateprofile/failure_record.h"
#include "privateprofile/text_encoding.h"

namespace zdrel::tool::platform {

// ---- the command line ----

// The program's arguments in ArgumentCharacterSet: argv as it stands on
// POSIX systems. Windows hands a program's narrow argv over in the ANSI
// code page, with "?" for every character it lacks: the arguments are
// taken from the wide command line instead, as UTF-8, so that a character
// the profile's code page lacks is refused by name rather than stored as
// "?". False, with the argument's number, when one is no text at all (a
// lone surrogate).
bool Arguments(int argc, char** argv, std::vector<std::string>* out_arguments, std::string* out_lacking);
// The character set of the arguments as Arguments gives them.
std::string ArgumentCharacterSet();
// The character set of the tool's JSON output: JSON is UTF-8 on Windows,
// where the console's code page is rarely UTF-8; elsewhere the locale's, as
// for text.
std::string JsonCharacterSet();

// ---- where the profile lies ----

// Where the library looks for its profile when no option names one, and
// what chose the place (a variable, or a fallback such as the password
// database); false when no place is known.
bool DefaultProfilePath(std::string* out_path, std::string* out_chosen_by);
// The variable by which the user names the profile's directory, as the
// library reads it; what it names, the user named.
extern const char* const kDirectoryVariable;
// For a profile the environment placed (chosen_by as DefaultProfilePath
// gave it): what placed it, and a variable that was passed over, so that a
// wrong place can be told from a wrong file; "" when there is nothing to say.
std::string PlacementNote(const std::string& chosen_by);
// The prefix --wine-prefix means without a value: $WINEPREFIX, else ~/.wine;
// "" when neither is known.
std::string DefaultWinePrefix();
// The directory a profile's path lies in, as the library finds it.
std::string DirectoryOf(const std::string& path);
// The name the library's calls are to be given for the profile at path
// (absolute): the path itself, or on Windows the module's own bare name
// when path is the module's profile, so that the tool's writes take the
// module's road (its lock, its copy renamed over the profile) and not the
// service's write in place.
std::string LibraryName(const std::string& path);
// The profile's code page when neither --codepage nor ZDREL_CODEPAGE names
// one: cp1252, that of the Windows profiles shared here; on Windows the
// ANSI code page, in which the service keeps every profile.
std::string DefaultCodePage();

// ---- what is at a name ----

// 0 when the profile's directory is there, else why not (ENOENT, ENOTDIR,
// EACCES on the way, ...).
int DirectoryProblem(const std::string& path);
// Null when the profile can be read (or is missing, which reads as empty),
// else why it cannot: a FIFO, a directory or a link to nothing at its name
// would read as an empty profile, and a write would leave a lock file
// beside it or make directories for the link's target. Links are followed
// as the library follows them, and the file is opened, without blocking,
// to see that what is there is still a regular file.
const char* ProfileProblem(const std::string& path);
// The problem told when the system refused to open the profile; errno
// then holds its reason.
inline constexpr const char* kCannotOpen = "it cannot be opened for reading";
// Null when writers on every machine that shares the profile exclude each
// other, else why they cannot: the file system under the profile (or under
// its directory, where there is none yet) keeps its locks on each machine,
// and the library refuses to write there.
const char* SharingProblem(const std::string& path);
// Whether there is anything at the name (a link counts as what it leads
// to: ProfileProblem refuses a link to nothing).
bool Exists(const std::string& path);
// Who owns the file (or, where it is not there, its directory) and its
// mode, and who the user is when that is someone else: what a person
// refused a file needs to know next. "" when nothing can be looked at.
std::string RightsOf(const std::string& path);
// The symbolic name of an error number ("EACCES"), else the number.
std::string ErrorName(int error);

// ---- reading whole files ----

// The profile's text as the library parses it (decoded from a byte-order
// mark's encoding); false when the file cannot be read. A missing file is
// an empty text.
bool ReadProfileText(const std::string& profile, std::string* out_text);
// The largest profile the library reads or writes: 64 MiB, as the
// messages that name it say.
inline constexpr std::size_t kMaxProfileSize = std::size_t{64} << 20;
std::size_t MaxProfileSize();

// ---- changes beyond one entry ----

// Edits the profile's working text (text_encoding's: the file's bytes for
// an ANSI file, UTF-8 for a marked one, whose encoding is given so that
// names can be converted with FromAnsi) and saves the result in one whole
// write under the lock every writer of the profile takes, the file's
// encoding and mark kept. The edit sees the content read under the lock;
// it returns false to refuse, and nothing is written then. file_name is
// as LibraryName gives it. True only when the edit agreed and the new file
// is safely in place.
using TextEdit = std::function<bool(text_encoding::Encoding encoding, std::string* text)>;
bool EditProfile(const char* file_name, const TextEdit& edit);

// Why the last failed call of the library's file layer failed, as this
// thread noted it (privateprofile/failure_record.h), and forgetting it.
// On Windows the service tells no reasons: what is noted there is the
// tool's own whole-file writes and the lock.
void ForgetFailure();
const failure_record::Failure& LastFailure();

// A file read whole, "-" for standard input, with a bound: a FIFO or a
// device named as the file is refused at once rather than waited for or
// read forever.
struct FileRead {
  enum class Outcome { kRead, kSystemError, kNotRegular, kTooLarge };
  Outcome outcome = Outcome::kRead;
  int error = 0;  // kSystemError: why
};
FileRead ReadWholeFile(const std::string& file, std::size_t limit, std::string* out_content);

// ---- time ----

// A time as the tool shows it, ISO 8601 UTC: "2026-12-23T06:30:27Z".
std::string UtcText(int64_t seconds);
// That text read back as seconds; false when it is none. It takes more
// than UtcText writes (single digits, the 31st of any month): a caller
// that must have the exact form writes the seconds back and compares.
bool UtcSeconds(const std::string& text, int64_t* out_seconds);

// ---- text ----

// A converter between two character sets, a whole text at a time.
class Converter {
 public:
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { Close(); }
  // False when the system knows either character set by no such name.
  bool Open(const std::string& to, const std::string& from);
  bool is_open() const { return handle_ != nullptr; }
  void Close();
  // As much of in as converts, appended to out, and in left at what did
  // not: false at a byte that does not convert, or a character cut at the
  // end.
  bool Convert(std::string_view* in, std::string* out) const;

 private:
  void* handle_ = nullptr;
};
// The names a Converter knows the two fixed character sets by.
extern const char* const kUtf8;
extern const char* const kAscii;
// Why a code page cannot be opened, as the user can look into it.
extern const char* const kUnknownCodePage;
// The character set of the user's terminal, from the locale (LC_CTYPE);
// kAscii when it names none.
std::string UserCharacterSet();

// ---- watching a directory ----

// Waits for something to change in a directory (a write replaces the
// profile by a rename, so its directory is watched, not the file) or for
// the user to stop the tool (Ctrl-C, a kill), which then ends the wait
// rather than the process. When the directory itself goes (removed or
// renamed), the watch is disarmed, and Arm sets it again once a directory
// of that name is back.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(std::string directory);
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  ~DirectoryWatch();
  // Starts watching, and takes the signals that stop the tool; false, with
  // errno, when the directory cannot be watched.
  bool Start();
  // Arms the watch when it is not; true when it is armed.
  bool Arm();
  // Waits for a change, at most timeout_ms (-1: for as long as it takes);
  // false when the user stopped the tool.
  bool Wait(int timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zdrel::tool::platform

#endif  // ZDREL_TOOLS_ZDREL_PLATFORM_H
