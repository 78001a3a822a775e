#include "privateprofile/file_system.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "privateprofile/fork_guard.h"
#include "privateprofile/system_calls.h"

namespace zdrel::file_system {
namespace {

constexpr unsigned long kNfs = 0x6969ul;
constexpr unsigned long kSmb = 0x517Bul;
constexpr unsigned long kSmb2 = 0xFE534D42ul;
constexpr unsigned long kCifs = 0xFF534D42ul;
constexpr unsigned long kFuse = 0x65735546ul;

// User-space file systems known to serve files of another machine without
// passing locks to it: each machine's locks then exclude only its own
// programs.
constexpr std::array<std::string_view, 4> kFuseWithoutRemoteLocks = {"sshfs", "rclone", "s3fs", "curlftpfs"};

// A mount table holds a line a mount; a container's may hold thousands.
constexpr size_t kLargestMountTable = size_t{8} << 20;

Facts FromMagic(unsigned long magic) {
  Facts facts;
  facts.stat_may_be_stale = false;
  switch (magic) {
    case kNfs:
    case kSmb:
    case kSmb2:
    case kCifs:
    case kFuse:
    case 0x01021997ul:  // 9P
    case 0x00C36400ul:  // Ceph
    case 0x5346414Ful:  // AFS
      facts.stat_may_be_stale = true;
      break;
    case 0x4d44ul:  // FAT (msdos, vfat)
    case 0x4244ul:  // HFS
    case 0x482bul:  // HFS+
      facts.coarse_times = true;
      break;
    default:
      break;
  }
  facts.flock_is_record_lock = magic == kNfs;
  return facts;
}

// The n-th field (from 0) of a line of blank-separated fields.
std::string_view Field(std::string_view line, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return line.substr(at, line.find(' ', at) - at);
}

bool HasOption(std::string_view options, std::string_view option) {
  for (size_t at = 0; at <= options.size();) {
    const size_t end = std::min(options.find(',', at), options.size());
    if (options.substr(at, end - at) == option) return true;
    at = end + 1;
  }
  return false;
}

// What the mount's line of /proc/self/mountinfo says: "ID PARENT MAJ:MIN
// ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS".
void ReadMountLine(std::string_view line, Facts* facts) {
  const size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return;
  const std::string_view tail = line.substr(separator + 3);
  const std::string_view type = Field(tail, 0);
  const std::string_view options = Field(tail, 2);
  if (type == "nfs" || type == "nfs4") {
    // nolock shows as local_lock=all.
    facts->locks_stay_local = HasOption(options, "local_lock=all") || HasOption(options, "local_lock=posix");
    facts->flock_is_record_lock = !facts->locks_stay_local && !HasOption(options, "local_lock=flock");
  } else if (type == "cifs" || type == "smb3") {
    facts->locks_stay_local = HasOption(options, "nobrl");
  } else if (type.substr(0, 5) == "fuse.") {
    for (std::string_view subtype : kFuseWithoutRemoteLocks) {
      if (type.substr(5) == subtype) facts->locks_stay_local = true;
    }
  }
}

// Where the mount of device cannot be found, the facts stay those of its
// kind of file system.
void ReadMountTable(dev_t device, Facts* facts) {
  const int fd = system_calls::Open("/proc/self/mountinfo", O_RDONLY);
  if (fd < 0) return;
  std::string table;
  const bool read = system_calls::ReadAll(fd, &table, kLargestMountTable, 0);
  system_calls::Close(fd);
  if (!read) return;
  const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (size_t at = 0; at < table.size();) {
    const size_t end = std::min(table.find('\n', at), table.size());
    const std::string_view line = std::string_view(table).substr(at, end - at);
    if (Field(line, 2) == numbers) return ReadMountLine(line, facts);
    at = end + 1;
  }
}

// A handful of devices is all a process meets: its profile's, and a test's
// few. The oldest entry gives way.
constexpr size_t kKeptDevices = 8;
struct Kept {
  bool used = false;
  dev_t device = 0;
  unsigned long magic = 0;
  Facts facts;
};
std::array<Kept, kKeptDevices> g_kept;
size_t g_next = 0;
std::mutex g_kept_mutex;

// Held across forks from the library's load on, before any thread of the
// host is in one of our calls.
[[maybe_unused]] const bool g_guarded_at_load = (fork_guard::HoldAcrossFork(&g_kept_mutex), true);

Kept* Find(dev_t device) {
  for (Kept& kept : g_kept) {
    if (kept.used && kept.device == device) return &kept;
  }
  return nullptr;
}

}  // namespace

bool Known(dev_t device, Facts* out_facts) {
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  const Kept* kept = Find(device);
  if (kept == nullptr) return false;
  *out_facts = kept->facts;
  return true;
}

Facts Learn(int fd, dev_t device) {
  long type = 0;
  if (system_calls::FileSystemType(fd, &type) != 0) return Facts();
  const unsigned long magic = static_cast<unsigned long>(type) & 0xFFFFFFFFul;
  {
    // The mount table is read again only where the device now holds
    // another kind of file system.
    const std::lock_guard<std::mutex> guard(g_kept_mutex);
    if (const Kept* kept = Find(device); kept != nullptr && kept->magic == magic) return kept->facts;
  }
  Facts facts = FromMagic(magic);
  if (magic == kNfs || magic == kSmb || magic == kSmb2 || magic == kCifs || magic == kFuse) {
    ReadMountTable(device, &facts);
  }
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  Kept* kept = Find(device);
  if (kept == nullptr) {
    kept = &g_kept[g_next];
    g_next = (g_next + 1) % kKeptDevices;
  }
  *kept = {true, device, magic, facts};
  return facts;
}

// A file system on a block device of its own is one machine's (a fuseblk
// one too, whose locks the kernel keeps): no network file system has one.
// Only the others (NFS, FUSE, and also tmpfs, btrfs, overlayfs) are asked
// about.
Facts Of(int fd, dev_t device) {
  Facts facts;
  if (major(device) != 0) {
    facts.stat_may_be_stale = false;
    return facts;
  }
  return Known(device, &facts) ? facts : Learn(fd, device);
}

void ForgetForTesting() {
  const std::lock_guard<std::mutex> guard(g_kept_mutex);
  g_kept = {};
  g_next = 0;
}

}  // namespace zdrel::file_system
