/*
 * Reads an ACL from its raw bytes and derives another from it for the lock file. Both public
 * functions go through Parse: LetsWrite then searches the entries for one user or group, while
 * ForLockFile rewrites them, adds those the lock file's ownership calls for, sorts them and packs
 * them again. Bytes that do not parse give false or an empty string.
 */
#include "privateprofile/access_acl.h"

#include <algorithm>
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

// Checks no bounds: Parse's size test has to come first. The cast matters, since a byte of 0x80 or
// more could otherwise be sign-extended over the higher bits.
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
  // The size must be 4 plus a multiple of 8, so 28 bytes hold three entries; a bare header passes
  // with none.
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
  // Without a mask entry nothing is limited, so the result has all three permission bits set (7).
  return kReadWrite | 1;
}

}  // namespace

bool LetsWrite(std::string_view acl, uid_t user, gid_t group) {
  std::vector<Entry> entries;
  if (!Parse(acl, &entries) || (MaskOf(entries) & kWrite) == 0) return false;
  for (const Entry& entry : entries) {
    // The owner, owning-group and other entries are not consulted, so false here does not mean
    // that the user cannot write.
    const bool names_them = (entry.tag == kUser && entry.id == user) || (entry.tag == kGroup && entry.id == group);
    if (names_them && (entry.permissions & kWrite) != 0) return true;
  }
  return false;
}

std::string ForLockFile(std::string_view profile_acl, const Parties& parties) {
  std::vector<Entry> entries;
  if (!Parse(profile_acl, &entries)) return {};
  const auto writes = [](const Entry& entry) { return (entry.permissions & kWrite) != 0; };
  std::vector<Entry> lock_entries;
  bool profile_group_writes = false;
  for (const Entry& entry : entries) {
    switch (entry.tag) {
      case kUserObject:
      case kMask:
        break;
      case kGroupObject:
        profile_group_writes = writes(entry);
        break;
      case kUser:
      case kGroup:
      case kOther:
        // Permissions collapse to two values: 7 becomes 6, and 4 becomes 0. An entry without the
        // write bit stays in the list with nothing granted.
        lock_entries.push_back({entry.tag, writes(entry) ? kReadWrite : uint16_t{0}, entry.id});
        break;
      default:
        // An unknown tag rejects the whole ACL, with the same empty result as bytes that do not
        // parse.
        return {};
    }
  }
  // The lock file's owner and group may be another writer's: the profile's
  // owner, and its group where that group writes, are then named.
  lock_entries.push_back({kUserObject, kReadWrite, kNoId});
  // The mask bounds the named entries and the owning group; at read and write it takes nothing
  // from what they are given here.
  lock_entries.push_back({kMask, kReadWrite, kNoId});
  const bool same_group = parties.lock_group == parties.profile_group;
  // This entry speaks for the lock file's own group, so it grants access only when that is also
  // the profile's group.
  lock_entries.push_back({kGroupObject, same_group && profile_group_writes ? kReadWrite : uint16_t{0}, kNoId});
  // Raises an entry already present rather than adding a second, as an ACL may name an id only
  // once per tag. If the profile's owner is 1000 and a user entry for 1000 came out as 0 above,
  // that entry becomes 6.
  const auto name = [&lock_entries](uint16_t tag, uint32_t id) {
    for (Entry& entry : lock_entries) {
      if (entry.tag == tag && entry.id == id) {
        entry.permissions = kReadWrite;
        return;
      }
    }
    lock_entries.push_back({tag, kReadWrite, id});
  };
  if (parties.lock_owner != parties.profile_owner) name(kUser, parties.profile_owner);
  if (!same_group && profile_group_writes) name(kGroup, parties.profile_group);
  // The entries above were pushed out of order. Ascending tag values are the order the kernel
  // expects, and sorting by id gives equal sets of entries equal bytes.
  std::sort(lock_entries.begin(), lock_entries.end(), [](const Entry& left, const Entry& right) {
    return left.tag != right.tag ? left.tag < right.tag : left.id < right.id;
  });
  std::string bytes;
  Put(kVersion, 4, &bytes);
  for (const Entry& entry : lock_entries) {
    Put(entry.tag, 2, &bytes);
    Put(entry.permissions, 2, &bytes);
    Put(entry.id, 4, &bytes);
  }
  return bytes;
}

}  // namespace zdrel::access_acl
