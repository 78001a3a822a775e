#include "privateprofile/access_acl.h"

#include <cstdint>
#include <vector>

namespace zdrel::access_acl {
namespace {

// The kernel's layout: a 32-bit version, then entries of a 16-bit tag, 16-bit
// permissions and a 32-bit id, all little-endian, ordered by tag and id.
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;
constexpr uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                   kOther = 0x20;
constexpr uint16_t kWrite = 2;
constexpr uint16_t kReadWrite = 6;
constexpr uint32_t kNoId = 0xFFFFFFFF;

struct Entry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};

uint32_t Get(std::string_view bytes, size_t at, int size) {
  uint32_t number = 0;
  for (int index = size - 1; index >= 0; --index) {
    number = (number << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(index)]);
  }
  return number;
}

void Put(uint32_t number, int size, std::string* out_bytes) {
  for (int index = 0; index < size; ++index) out_bytes->push_back(static_cast<char>(number >> (8 * index)));
}

bool Parse(std::string_view bytes, std::vector<Entry>* out_entries) {
  if (bytes.size() < kHeaderSize || (bytes.size() - kHeaderSize) % kEntrySize != 0 || Get(bytes, 0, 4) != kVersion) {
    return false;
  }
  for (size_t at = kHeaderSize; at < bytes.size(); at += kEntrySize) {
    out_entries->push_back({static_cast<uint16_t>(Get(bytes, at, 2)), static_cast<uint16_t>(Get(bytes, at + 2, 2)),
                            Get(bytes, at + 4, 4)});
  }
  return true;
}

uint16_t MaskOf(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.tag == kMask) return entry.permissions;
  }
  return kReadWrite | 1;
}

}  // namespace

bool LetsWrite(std::string_view acl, uid_t user, gid_t group) {
  std::vector<Entry> entries;
  if (!Parse(acl, &entries) || (MaskOf(entries) & kWrite) == 0) return false;
  for (const Entry& entry : entries) {
    const bool names_them = (entry.tag == kUser && entry.id == user) || (entry.tag == kGroup && entry.id == group);
    if (names_them && (entry.permissions & kWrite) != 0) return true;
  }
  return false;
}

std::string ForLockFile(std::string_view profile_acl, uid_t profile_owner, uid_t lock_owner) {
  std::vector<Entry> entries;
  if (!Parse(profile_acl, &entries)) return {};
  const bool owner_entry_needed = profile_owner != lock_owner;
  std::string bytes;
  Put(kVersion, 4, &bytes);
  bool owner_entry_made = false;
  const auto put_entry = [&bytes](uint16_t tag, uint16_t permissions, uint32_t id) {
    Put(tag, 2, &bytes);
    Put(permissions, 2, &bytes);
    Put(id, 4, &bytes);
  };
  for (const Entry& entry : entries) {
    // The profile's owner, named among the users in the order of ids.
    const bool past_owner = entry.tag > kUser || (entry.tag == kUser && entry.id >= profile_owner);
    if (owner_entry_needed && !owner_entry_made && past_owner && entry.tag != kUserObject) {
      put_entry(kUser, kReadWrite, profile_owner);
      owner_entry_made = true;
      if (entry.tag == kUser && entry.id == profile_owner) continue;
    }
    uint16_t permissions = (entry.permissions & kWrite) != 0 ? kReadWrite : 0;
    if (entry.tag == kUserObject || entry.tag == kMask) permissions = kReadWrite;
    put_entry(entry.tag, permissions, entry.tag == kUser || entry.tag == kGroup ? entry.id : kNoId);
  }
  return bytes;
}

}  // namespace zdrel::access_acl
