#include "profile/registry.h"

#include <cstring>

#include "common/ascii.h"
#include "profile/private_profile.h"

namespace zdrel {
namespace {

// The names are read into an area twice the list's size. Windows cuts an
// over-long list in the middle of a name, and a cut name must never be
// visited: it could be the whole name of another product. Every name that
// ends within the list's 256 bytes lies well before any cut in this area, so
// it is whole.
constexpr size_t kProductReadSize = 2 * kProductListSize;
constexpr const char* kEnrolled = "1";
constexpr const char* kWithdrawn = "0";

// The rules both kinds of name share: not empty, no line break, no "=",
// not taken for a section header or a comment, no blanks at either end.
bool IsWellFormedEntryName(const char* name, size_t length) {
  if (length == 0 || name[0] == '[' || name[0] == ';') return false;
  if (IsBlank(name[0]) || IsBlank(name[length - 1])) return false;
  return std::strpbrk(name, "\r\n=") == nullptr;
}

// Copies into the list the leading names of a read list that fit it whole.
void KeepWholeNames(const char* read_names, ProductList* list) {
  size_t used = 0;
  for (const char* name = read_names; *name != '\0';) {
    const size_t length = std::strlen(name);
    if (used + length + 2 > kProductListSize) break;  // name, its zero byte, the closing zero byte
    std::memcpy(list->names + used, name, length + 1);
    used += length + 1;
    name += length + 1;
  }
  list->names[used] = '\0';
}

}  // namespace

bool IsValidProductName(const char* product) {
  if (product == nullptr) return false;
  const size_t length = std::strlen(product);
  return IsWellFormedEntryName(product, length) && std::strchr(product, ']') == nullptr &&
         !EqualNoCase(product, kProductsSection);
}

bool IsValidKeyName(const char* key) {
  if (key == nullptr) return false;
  const size_t length = std::strlen(key);
  return length <= kMaxKeyNameLength && IsWellFormedEntryName(key, length);
}

bool ProductIsRegistered(const char* product) {
  // Names read from a hand-edited file reach here too; one that could not
  // have been enrolled is not.
  if (!IsValidProductName(product)) return false;
  return GetPrivateProfileIntA(kProductsSection, product, 0, kProfileFileName) == 1;
}

int32_t RegisterProduct(const char* product) {
  if (!IsValidProductName(product)) return 0;
  return WritePrivateProfileStringA(kProductsSection, product, kEnrolled, kProfileFileName) ? 1 : 0;
}

int32_t UnRegisterProduct(const char* product) {
  if (!IsValidProductName(product) || !ProductIsRegistered(product)) return 0;
  return WritePrivateProfileStringA(kProductsSection, product, kWithdrawn, kProfileFileName) ? 1
                                                                                             : 0;
}

const char* FirstProduct(ProductList* list) {
  char read_names[kProductReadSize] = {};
  GetPrivateProfileStringA(kProductsSection, nullptr, "", read_names, sizeof read_names,
                           kProfileFileName);
  read_names[kProductReadSize - 2] = '\0';  // closed, whatever the service left there
  read_names[kProductReadSize - 1] = '\0';
  KeepWholeNames(read_names, list);
  if (list->names[0] == '\0') {
    list->cursor = nullptr;
    return nullptr;
  }
  list->cursor = list->names;
  return list->cursor;
}

const char* NextProduct(ProductList* list) {
  if (list->cursor == nullptr || *list->cursor == '\0') return nullptr;
  list->cursor += std::strlen(list->cursor) + 1;
  return *list->cursor == '\0' ? nullptr : list->cursor;
}

}  // namespace zdrel
