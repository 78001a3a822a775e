// The shared profile's numbers on Windows, read by the service once for as
// long as the profile is proved unchanged.
//
// Every read of Windows' service opens the profile, looks at it and closes
// it again: under Wine four round trips to the server (the registry's
// mapping of the file, the open, its descriptor, the close), which is most
// of a read's time. A get asks two numbers of it, the product's enrolment
// and then its value, and the enrolment is the same answer call after call.
// So the enrolment the service gave is kept, and given again while the
// profile's stamp is as it was when the service read it: its creation time
// (a profile replaced by a rename is a new file, created later), its last
// write time and its size, asked of the file's name (no handle is opened,
// and Wine answers from the file's own attributes without its server).
// The value itself is always the service's own read.
//
// A stamp proves the content only where every change moves it. Two changes
// within one step of the file's times leave the same times, so a number is
// kept only when it was read more than a step after the profile's last
// change (the writes of the library, which all take the lock the call
// holds, move the times; an editor's change of the same length within the
// step would not); the step is 20 ms, more than the clock tick file times
// are taken from, and 2 s more where the times carry no fraction of a
// second (FAT keeps them to 2 s). A number is not kept while the stamp moved
// during the read, nor where the service keeps the profile in the registry.
// The limit is the service's own: Wine keeps its parse of a profile for as
// long as the file's last write time is the same, and a change that keeps
// the times and the size (a tool that sets the times back) is seen by
// neither until the profile changes again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "profile/private_profile.h"
#include "profile/registry.h"

namespace zdrel {
namespace {

constexpr uint64_t kFineStep100ns = 20 * 10000ull;              // 20 ms
constexpr uint64_t kCoarseStep100ns = 2 * 10000000ull + kFineStep100ns;  // 2 s more
constexpr uint64_t kOneSecond100ns = 10000000ull;
// More products than a profile holds: past it, the numbers of a process
// that asks about many names are simply read again.
constexpr size_t kMaxKeptNumbers = 256;

struct ProfileStamp {
  uint64_t created = 0;
  uint64_t written = 0;
  uint64_t size = 0;
  bool operator==(const ProfileStamp&) const = default;
};

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

bool StampProfile(const char* path, ProfileStamp* out_stamp) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (::GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) == 0) return false;
  if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  out_stamp->created = Ticks(attributes.ftCreationTime);
  out_stamp->written = Ticks(attributes.ftLastWriteTime);
  out_stamp->size = (uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
  return true;
}

// Whether a read made under the stamp, begun at now, may be taken again
// while the stamp stays the same.
bool ReadMayBeKept(const ProfileStamp& stamp, uint64_t now) {
  const bool coarse = stamp.written % kOneSecond100ns == 0 || stamp.created % kOneSecond100ns == 0;
  const uint64_t step = coarse ? kCoarseStep100ns : kFineStep100ns;
  const uint64_t last_change = stamp.written > stamp.created ? stamp.written : stamp.created;
  return now > last_change + step;
}

struct KeptNumber {
  std::string section;
  std::string key;
  INT default_value = 0;
  UINT number = 0;
};

// Used only under the view's lock, which one thread of the process holds
// at a time.
struct KeptNumbers {
  ProfileStamp stamp;
  std::vector<KeptNumber> numbers;
};
KeptNumbers g_kept;

bool ProfilePath(char (&out_path)[MAX_PATH + 32]) {
  const UINT length = ::GetWindowsDirectoryA(out_path, MAX_PATH);
  const size_t name_length = std::strlen(kProfileFileName);
  if (length == 0 || length >= MAX_PATH) return false;
  out_path[length] = '\\';
  std::memcpy(out_path + length + 1, kProfileFileName, name_length + 1);
  return true;
}

const KeptNumber* FindKept(LPCSTR section, LPCSTR key, INT default_value) {
  for (const KeptNumber& kept : g_kept.numbers) {
    if (kept.default_value == default_value && kept.section == section && kept.key == key) return &kept;
  }
  return nullptr;
}

void Keep(const ProfileStamp& stamp, LPCSTR section, LPCSTR key, INT default_value, UINT number) noexcept {
  try {
    if (!(g_kept.stamp == stamp)) {
      g_kept.numbers.clear();
      g_kept.stamp = stamp;
    }
    if (g_kept.numbers.size() < kMaxKeptNumbers) g_kept.numbers.push_back({section, key, default_value, number});
  } catch (...) {
    // Out of memory: nothing kept, and the next call asks the service.
    g_kept.numbers.clear();
  }
}

}  // namespace

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name) noexcept {
  char path[MAX_PATH + 32];
  if (file_name == nullptr || section == nullptr || key == nullptr || std::strcmp(file_name, kProfileFileName) != 0 ||
      !ProfilePath(path) || ProfileIsMappedToTheRegistry()) {
    return ::GetPrivateProfileIntA(section, key, default_value, file_name);
  }
  const ProfileViewScope view;
  ProfileStamp before;
  if (!view.held() || !StampProfile(path, &before)) return ::GetPrivateProfileIntA(section, key, default_value, file_name);
  if (g_kept.stamp == before) {
    if (const KeptNumber* kept = FindKept(section, key, default_value)) return kept->number;
  }
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const UINT number = ::GetPrivateProfileIntA(section, key, default_value, file_name);
  ProfileStamp after;
  if (StampProfile(path, &after) && after == before && ReadMayBeKept(before, Ticks(now))) {
    Keep(before, section, key, default_value, number);
  }
  return number;
}

}  // namespace zdrel
