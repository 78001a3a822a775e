// The tool's platform on POSIX systems: the library's own rooms for where
// the profile lies and how it is read, stat and open for what is at a name,
// iconv and the locale for text, inotify and a signalfd for watch.
#include "platform.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "privateprofile/failure_record.h"
#include "privateprofile/file_system.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/profile_edit.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/text_encoding.h"
#include "profile/registry.h"

namespace zdrel::tool::platform {
namespace {

// Why a file of this type cannot be the profile, or null for a regular file.
const char* TypeProblem(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  return S_ISREG(info.st_mode) ? nullptr : "it is no regular file";
}

// The library refuses a profile past its size limit as it refuses one it
// cannot read; the tool says so rather than show an empty profile.
static_assert(profile_file::kMaxProfileSize == kMaxProfileSize, "the tool names the library's limit");
const char* SizeProblem(const struct stat& info) {
  return static_cast<uint64_t>(info.st_size) > profile_file::kMaxProfileSize
             ? "it is larger than the 64 MiB a profile may hold"
             : nullptr;
}

const char* SourceName(profile_location::Source source) {
  switch (source) {
    case profile_location::Source::kOwnVariable: return profile_location::kDirectoryVariable;
    case profile_location::Source::kConfigHome: return "XDG_CONFIG_HOME";
    case profile_location::Source::kHome: return "HOME";
    case profile_location::Source::kPasswordDatabase: return "the password database";
    case profile_location::Source::kGivenPath: break;
  }
  return "the name itself";
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

// Reads all of fd into out, up to limit bytes; kTooLarge past it.
FileRead ReadAll(int fd, std::size_t limit, std::string* out_content) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {FileRead::Outcome::kSystemError, errno};
    if (got == 0) return {};
    if (out_content->size() + static_cast<size_t>(got) > limit) return {FileRead::Outcome::kTooLarge, 0};
    out_content->append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

const char* const kDirectoryVariable = profile_location::kDirectoryVariable;

std::string ArgumentCharacterSet() { return UserCharacterSet(); }

std::string JsonCharacterSet() { return UserCharacterSet(); }

bool Arguments(int argc, char** argv, std::vector<std::string>* out_arguments, std::string* /*out_lacking*/) {
  out_arguments->assign(argv, argv + argc);
  return true;
}

bool DefaultProfilePath(std::string* out_path, std::string* out_chosen_by) {
  profile_location::Source source = profile_location::Source::kGivenPath;
  if (!profile_location::ProfilePathAndSource(kProfileFileName, out_path, &source)) return false;
  *out_chosen_by = SourceName(source);
  return true;
}

std::string PlacementNote(const std::string& chosen_by) {
  std::string note;
  if (chosen_by == "HOME") {
    note = "the profile's place comes from HOME=" + Variable("HOME");
  } else if (chosen_by == "the password database") {
    note = "HOME is not set: the profile's place comes from the password database";
  } else if (chosen_by == "XDG_CONFIG_HOME") {
    note = "the profile's place comes from XDG_CONFIG_HOME=" + Variable("XDG_CONFIG_HOME");
  }
  const std::string config_home = Variable("XDG_CONFIG_HOME");
  if (!config_home.empty() && config_home[0] != '/') {
    note += std::string(note.empty() ? "" : "; ") + "XDG_CONFIG_HOME=" + config_home +
            " is passed over, as it is no absolute path";
  }
  return note;
}

std::string DefaultWinePrefix() {
  if (const std::string prefix = Variable("WINEPREFIX"); !prefix.empty()) return prefix;
  const std::string home = Variable("HOME");
  return !home.empty() ? home + "/.wine" : std::string();
}

std::string DirectoryOf(const std::string& path) { return profile_location::DirectoryOf(path); }

std::string LibraryName(const std::string& path) { return path; }

std::string DefaultCodePage() { return "cp1252"; }

int DirectoryProblem(const std::string& path) {
  struct stat info {};
  if (stat(DirectoryOf(path).c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// The profile is looked at, then opened, and another program may put
// something else at the name in between: so the open does not block (a
// FIFO opened for reading would wait for a writer, and the tool hang at
// start), follows no link (the links were followed by the library's rule
// just before), and what it opened is looked at again.
const char* ProfileProblem(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return errno == ENOENT ? nullptr : "it cannot be looked at";
  std::string target = path;
  struct stat info {};
  bool exists = false;
  if (!profile_location::FollowLinks(&target, &info, &exists)) return "it is a link that cannot be followed";
  if (!exists) return "it is a link to nothing";
  if (const char* problem = TypeProblem(info)) return problem;
  const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return kCannotOpen;
  struct stat opened {};
  const char* problem = "it cannot be looked at";
  if (fstat(fd, &opened) == 0) {
    problem = TypeProblem(opened);
    if (problem == nullptr) problem = SizeProblem(opened);
  }
  close(fd);
  return problem;
}

const char* SharingProblem(const std::string& path) {
  std::string target = path;
  struct stat info {};
  bool exists = false;
  if (!profile_location::FollowLinks(&target, &info, &exists)) return nullptr;
  const std::string where = exists ? target : DirectoryOf(target);
  const int fd = open(where.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat opened {};
  const bool local = fstat(fd, &opened) == 0 && file_system::Learn(fd, opened.st_dev).locks_stay_local;
  close(fd);
  return local ? "its file system keeps locks on each machine (sshfs, or NFS mounted nolock): writers on two "
                 "machines would not exclude each other, and every write here is refused"
               : nullptr;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string RightsOf(const std::string& path) {
  struct stat info {};
  std::string named;
  if (lstat(path.c_str(), &info) != 0) {
    named = DirectoryOf(path);
    if (lstat(named.c_str(), &info) != 0) return "";
    named = "its directory " + named + ": ";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  std::string rights = named + "owner " + UserName(info.st_uid) + ", mode " + mode;
  if (info.st_uid != geteuid()) rights += "; you are " + UserName(geteuid());
  return rights;
}

std::string ErrorName(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

bool ReadProfileText(const std::string& profile, std::string* out_text) {
  std::string bytes;
  if (!profile_file::ReadProfile(profile, &bytes)) return false;
  *out_text = text_encoding::Decode(bytes).text;
  return true;
}

std::size_t MaxProfileSize() { return profile_file::kMaxProfileSize; }

bool EditProfile(const char* file_name, const TextEdit& edit) { return profile_edit::EditProfile(file_name, edit); }

void ForgetFailure() { failure_record::Clear(); }

const failure_record::Failure& LastFailure() { return failure_record::Last(); }

FileRead ReadWholeFile(const std::string& file, std::size_t limit, std::string* out_content) {
  if (file == "-") return ReadAll(STDIN_FILENO, limit, out_content);
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {FileRead::Outcome::kSystemError, errno};
  struct stat info {};
  FileRead read;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    read = {FileRead::Outcome::kNotRegular, 0};
  } else {
    read = ReadAll(fd, limit, out_content);
  }
  close(fd);
  return read;
}

// ---- time ----

constexpr const char* kUtcForm = "%Y-%m-%dT%H:%M:%SZ";

std::string UtcText(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32];
  if (gmtime_r(&time, &utc) == nullptr || std::strftime(text, sizeof text, kUtcForm, &utc) == 0) return "";
  return text;
}

bool UtcSeconds(const std::string& text, int64_t* out_seconds) {
  std::tm utc{};
  const char* end = strptime(text.c_str(), kUtcForm, &utc);
  if (end == nullptr || *end != '\0') return false;
  *out_seconds = timegm(&utc);
  return true;
}

// ---- text ----

const char* const kUtf8 = "UTF-8";
const char* const kAscii = "ANSI_X3.4-1968";
const char* const kUnknownCodePage = "iconv knows no such code page (iconv -l lists them)";

bool Converter::Open(const std::string& to, const std::string& from) {
  Close();
  const iconv_t converter = iconv_open(to.c_str(), from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  handle_ = converter;
  return true;
}

void Converter::Close() {
  if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
  handle_ = nullptr;
}

bool Converter::Convert(std::string_view* in, std::string* out) const {
  const auto converter = static_cast<iconv_t>(handle_);
  char* in_bytes = const_cast<char*>(in->data());
  size_t in_left = in->size();
  bool whole = true;
  while (in_left > 0) {
    char area[1024];
    char* out_bytes = area;
    size_t out_left = sizeof area;
    const size_t result = iconv(converter, &in_bytes, &in_left, &out_bytes, &out_left);
    out->append(area, sizeof area - out_left);
    if (result != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    whole = false;  // EILSEQ, or EINVAL for a sequence cut at the end
    break;
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a fresh state for the next text
  in->remove_prefix(in->size() - in_left);
  return whole;
}

std::string UserCharacterSet() {
  std::setlocale(LC_CTYPE, "");
  const char* charset = nl_langinfo(CODESET);
  return charset == nullptr || *charset == '\0' ? kAscii : charset;
}

// ---- watching a directory ----

struct DirectoryWatch::State {
  std::string directory;
  int inotify = -1;
  int watch = -1;
  int stopper = -1;  // a signalfd of the signals that stop the tool

  // Reads the events waiting; the watch is disarmed when they say the
  // directory is gone from its name.
  void Drain() {
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(inotify, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->wd == watch && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          if ((event->mask & IN_IGNORED) == 0) inotify_rm_watch(inotify, watch);
          watch = -1;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

DirectoryWatch::DirectoryWatch(std::string directory) : state_(std::make_unique<State>()) {
  state_->directory = std::move(directory);
}

DirectoryWatch::~DirectoryWatch() {
  if (state_->inotify >= 0) close(state_->inotify);
  if (state_->stopper >= 0) close(state_->stopper);
}

bool DirectoryWatch::Start() {
  state_->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state_->inotify < 0 || !Arm()) return false;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  state_->stopper = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  return true;
}

bool DirectoryWatch::Arm() {
  if (state_->watch < 0) {
    state_->watch = inotify_add_watch(state_->inotify, state_->directory.c_str(),
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  }
  return state_->watch >= 0;
}

bool DirectoryWatch::Wait(int timeout_ms) {
  pollfd waits[2] = {{state_->inotify, POLLIN, 0}, {state_->stopper, POLLIN, 0}};
  if (poll(waits, 2, timeout_ms) < 0 && errno != EINTR) return false;
  if (waits[1].revents & POLLIN) return false;
  if (waits[0].revents & POLLIN) state_->Drain();
  return true;
}

}  // namespace zdrel::tool::platform
