#include "profile/file_rights_windows.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace zdrel::windows_rights {
namespace {

// The few ntdll declarations we need, written from what we use of them.
using QuerySecurityObject = LONG(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, PULONG);
using SetSecurityObject = LONG(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
using OpenProcessToken = LONG(NTAPI*)(HANDLE, ACCESS_MASK, PHANDLE);
using QueryInformationToken = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
using Close = LONG(NTAPI*)(HANDLE);
constexpr int kTokenUser = 1;

template <typename Function>
Function NtdllFunction(const char* name) {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

// Wine says so in ntdll's exports; what it makes of a descriptor is told
// in the header.
bool RightsAreAUnixMode() {
  static const bool wine = NtdllFunction<void (*)()>("wine_get_version") != nullptr;
  return wine;
}

// Read and write, without the right to execute, which Wine would turn into
// execute bits.
constexpr ACCESS_MASK kReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
constexpr SECURITY_INFORMATION kOwnerGroupAccess =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// S-1-1-0, Everyone.
constexpr SID kEveryone{SID_REVISION, 1, {SECURITY_WORLD_SID_AUTHORITY}, {SECURITY_WORLD_RID}};
// S-1-3-4, the owner's rights. Wine reads an entry for the caller's own
// account as the user's and the group's bits together (a 0600 profile's
// copy came out 0660), but an entry for the descriptor's owner, where the
// caller's token does not hold that owner, as the user's bits alone. So
// under Wine a descriptor names this as its owner and gives the owner's
// rights to it; Wine keeps no owner of its own (the Unix file keeps its
// owner, and Wine shows the caller's account as the owner again).
constexpr SID kOwnerRights{SID_REVISION, 1, {SECURITY_CREATOR_SID_AUTHORITY}, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};

DWORD SidLength(const SID* sid) { return offsetof(SID, SubAuthority) + sid->SubAuthorityCount * sizeof(DWORD); }
bool SameSid(const SID* a, const SID* b) {
  return SidLength(a) == SidLength(b) && std::memcmp(a, b, SidLength(a)) == 0;
}

// A self-relative descriptor's access list; null where it has none.
const ACL* AccessListOf(const FileRights& rights, bool* out_present) {
  const auto* header = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(rights.descriptor);
  *out_present = (header->Control & SE_DACL_PRESENT) != 0;
  return !*out_present || header->Dacl == 0 ? nullptr : reinterpret_cast<const ACL*>(rights.descriptor + header->Dacl);
}

template <typename Visit>
void ForEachEntry(const ACL* list, Visit visit) {
  const auto* entry = reinterpret_cast<const unsigned char*>(list) + sizeof(ACL);
  for (WORD index = 0; index < list->AceCount; ++index) {
    const auto* header = reinterpret_cast<const ACE_HEADER*>(entry);
    visit(header);
    entry += header->AceSize;
  }
}

// An access list made up here, entry by entry.
class AccessList {
 public:
  AccessList() {
    list()->AclRevision = ACL_REVISION;
    list()->AclSize = sizeof(ACL);
  }
  bool Allow(const SID* sid, ACCESS_MASK mask) {
    const DWORD size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + SidLength(sid);
    if (list()->AclSize + size > sizeof bytes_) return false;
    auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(bytes_ + list()->AclSize);
    entry->Header = {ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
    entry->Mask = mask;
    std::memcpy(&entry->SidStart, sid, SidLength(sid));
    return Append(size);
  }
  bool Copy(const ACE_HEADER* entry) {
    if (list()->AclSize + entry->AceSize > sizeof bytes_) return false;
    std::memcpy(bytes_ + list()->AclSize, entry, entry->AceSize);
    return Append(entry->AceSize);
  }
  // The list, and owner where it is not null.
  bool Give(HANDLE file, const SID* owner) {
    SECURITY_DESCRIPTOR descriptor{};
    descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
    descriptor.Control = SE_DACL_PRESENT;
    descriptor.Owner = const_cast<SID*>(owner);
    descriptor.Dacl = list();
    static const SetSecurityObject set = NtdllFunction<SetSecurityObject>("NtSetSecurityObject");
    const SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION | (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0);
    return set != nullptr && set(file, parts, &descriptor) >= 0;
  }
  ACL* list() { return reinterpret_cast<ACL*>(bytes_); }

 private:
  bool Append(DWORD size) {
    list()->AclSize = static_cast<WORD>(list()->AclSize + size);
    ++list()->AceCount;
    return true;
  }
  alignas(8) unsigned char bytes_[sizeof(FileRights::descriptor)] = {};
};

// What the profile's access list grants Everyone (a null list: all).
ACCESS_MASK GrantedToEveryone(const FileRights& profile) {
  bool present = false;
  const ACL* list = AccessListOf(profile, &present);
  if (present && list == nullptr) return GENERIC_ALL | FILE_ALL_ACCESS;
  ACCESS_MASK granted = 0;
  if (list == nullptr) return granted;
  ForEachEntry(list, [&granted](const ACE_HEADER* header) {
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && (header->AceFlags & INHERIT_ONLY_ACE) == 0 &&
        SameSid(reinterpret_cast<const SID*>(&entry->SidStart), &kEveryone)) {
      granted |= entry->Mask;
    }
  });
  return granted;
}

// Under Wine: the user bits for the owner, the other bits as Everyone's
// entry grants them (read, and write only where writers is false or the
// profile lets others write).
bool GiveModeLikeRights(HANDLE file, const FileRights& profile, bool writers_only) {
  AccessList list;
  list.Allow(&kOwnerRights, kReadWrite);
  const ACCESS_MASK everyone = GrantedToEveryone(profile);
  const bool others_write = (everyone & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
  const bool others_read = (everyone & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
  if (others_write) {
    list.Allow(&kEveryone, kReadWrite);
  } else if (others_read && !writers_only) {
    list.Allow(&kEveryone, FILE_GENERIC_READ);
  }
  return list.Give(file, &kOwnerRights);
}

// The caller's account, which owns every file it makes.
struct Maker {
  alignas(8) unsigned char user[256];  // TOKEN_USER and its SID
  bool known = false;
};
const Maker& TheMaker() {
  static const Maker maker = [] {
    Maker found;
    const auto open = NtdllFunction<OpenProcessToken>("NtOpenProcessToken");
    const auto query = NtdllFunction<QueryInformationToken>("NtQueryInformationToken");
    const auto close = NtdllFunction<Close>("NtClose");
    HANDLE token = nullptr;
    if (open == nullptr || query == nullptr || close == nullptr) return found;
    if (open(::GetCurrentProcess(), TOKEN_QUERY, &token) < 0) return found;
    ULONG length = 0;
    found.known = query(token, kTokenUser, found.user, sizeof found.user, &length) >= 0;
    close(token);
    return found;
  }();
  return maker;
}
const SID* MakerSid() {
  const Maker& maker = TheMaker();
  return maker.known ? static_cast<const SID*>(reinterpret_cast<const TOKEN_USER*>(maker.user)->User.Sid) : nullptr;
}

}  // namespace

void ReadRights(HANDLE file, FileRights* out_rights) noexcept {
  static const QuerySecurityObject query = NtdllFunction<QuerySecurityObject>("NtQuerySecurityObject");
  ULONG needed = 0;
  out_rights->known =
      query != nullptr &&
      query(file, kOwnerGroupAccess, out_rights->descriptor, sizeof out_rights->descriptor, &needed) >= 0;
}

SECURITY_ATTRIBUTES* ForTheMakerAlone() noexcept {
  // Made in place once, as it points into itself.
  struct Attributes {
    Attributes() {
      const bool wine = RightsAreAUnixMode();
      const SID* maker = wine ? &kOwnerRights : MakerSid();
      made = maker != nullptr && list.Allow(maker, kReadWrite | WRITE_DAC | WRITE_OWNER);
      descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
      descriptor.Control = SE_DACL_PRESENT;
      if (wine) descriptor.Owner = const_cast<SID*>(&kOwnerRights);
      descriptor.Dacl = list.list();
      attributes = {sizeof attributes, &descriptor, FALSE};
    }
    AccessList list;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool made = false;
  };
  static Attributes for_the_maker;
  return for_the_maker.made ? &for_the_maker.attributes : nullptr;
}

bool GiveProfileRights(HANDLE file, const FileRights& profile) noexcept {
  if (!profile.known) return false;
  if (RightsAreAUnixMode()) return GiveModeLikeRights(file, profile, false);
  static const SetSecurityObject set = NtdllFunction<SetSecurityObject>("NtSetSecurityObject");
  if (set == nullptr) return false;
  auto* descriptor = const_cast<unsigned char*>(profile.descriptor);
  // The owner only an administrator may give away; the group and the list
  // whoever may change the list.
  for (const SECURITY_INFORMATION parts :
       {kOwnerGroupAccess, SECURITY_INFORMATION{GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION},
        SECURITY_INFORMATION{DACL_SECURITY_INFORMATION}}) {
    if (set(file, parts, descriptor) >= 0) return true;
  }
  return false;
}

bool GiveLockFileRights(HANDLE file, const FileRights& profile) noexcept {
  if (RightsAreAUnixMode()) {
    if (profile.known) return GiveModeLikeRights(file, profile, true);
    AccessList list;
    return list.Allow(&kOwnerRights, kReadWrite) && list.Give(file, &kOwnerRights);
  }
  const SID* maker = MakerSid();
  if (!profile.known) {
    AccessList list;
    return maker != nullptr && list.Allow(maker, kReadWrite) && list.Give(file, nullptr);
  }
  // Windows: the profile's entries that let someone write it (and every
  // entry that denies), and the maker's.
  bool present = false;
  const ACL* profile_list = AccessListOf(profile, &present);
  AccessList list;
  bool fits = true;
  if (present && profile_list == nullptr) {
    fits = list.Allow(&kEveryone, kReadWrite);
  } else if (profile_list != nullptr) {
    ForEachEntry(profile_list, [&list, &fits](const ACE_HEADER* header) {
      const ACCESS_MASK mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
      const bool lets_write = (mask & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
      if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceType == ACCESS_ALLOWED_ACE_TYPE && lets_write)) {
        fits = fits && list.Copy(header);
      }
    });
  }
  if (maker != nullptr) fits = fits && list.Allow(maker, kReadWrite);
  return fits && list.Give(file, nullptr);
}

}  // namespace zdrel::windows_rights
