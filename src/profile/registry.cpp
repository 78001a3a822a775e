#include "profile/registry.h"

#include <cstring>

#include "common/ascii.h"
#include "profile/private_profile.h"

namespace zdrel {
namespace {

// The list read starts in the list's own area and doubles while the
// private-profile call reports it cut short (common/profile_limits.h).
// Windows' call and ours both say so the same way: the result is the buffer
// size minus 2, the last name cut.
constexpr const char* kEnrolled = "1";
constexpr const char* kWithdrawn = "0";

// What a name holds that the rules look for, found in one pass: names are
// checked for every product a newest query walks.
struct NameContents {
  size_t length = 0;
  bool line_break = false;
  bool equals = false;
  bool bracket = false;  // "]"
};

// The bytes the rules look for, as flags: one table lookup a byte.
enum : unsigned char { kLineBreak = 1, kEquals = 2, kBracket = 4 };
struct SpecialBytes {
  unsigned char flags[256];
  constexpr SpecialBytes() : flags() {
    flags[static_cast<unsigned char>('\r')] = kLineBreak;
    flags[static_cast<unsigned char>('\n')] = kLineBreak;
    flags[static_cast<unsigned char>('=')] = kEquals;
    flags[static_cast<unsigned char>(']')] = kBracket;
  }
};
constexpr SpecialBytes kSpecialBytes;

NameContents ContentsOf(const char* name) {
  unsigned found = 0;
  size_t length = 0;
  for (unsigned char c; (c = static_cast<unsigned char>(name[length])) != 0; ++length) {
    found |= kSpecialBytes.flags[c];
  }
  NameContents contents;
  contents.length = length;
  contents.line_break = (found & kLineBreak) != 0;
  contents.equals = (found & kEquals) != 0;
  contents.bracket = (found & kBracket) != 0;
  return contents;
}

// The rules both kinds of name share: not empty, no line break, no "=",
// not taken for a section header or a comment, no blanks at either end.
const char* EntryNameProblem(const char* name, const NameContents& contents) {
  if (contents.length == 0) return "it is empty";
  if (name[0] == '[') return "it begins with \"[\", which would make it a section header";
  if (name[0] == ';') return "it begins with \";\", which would make it a comment";
  if (IsBlank(name[0]) || IsBlank(name[contents.length - 1])) return "it has a blank at either end";
  if (contents.line_break) return "it holds a line break";
  if (contents.equals) return "it holds \"=\"";
  return nullptr;
}

// The offset where the last name of a list cut short begins: that name must
// never be visited, as it could be the whole name of another product.
size_t StartOfLastName(const char* names, size_t used) {
  size_t start = used;
  while (start > 0 && names[start - 1] != '\0') --start;
  return start;
}

// Reads the list into names (size bytes); true when it was cut short.
bool ReadList(char* names, size_t size, const char* section, const char* profile,
              ProductList* list) {
  std::memset(names, 0, size);
  const size_t used = GetPrivateProfileStringA(section, nullptr, "", names,
                                               static_cast<uint32_t>(size), profile);
  list->names = names;
  list->end = used < size ? used : 0;
  return used + 2 >= size;
}

// The name at the cursor or the first one after it, or null at the end. An
// empty name (a line "=value" in the section) is passed over: Windows lists
// it, and a reader that stopped at it would miss every product after it.
const char* NameFromCursor(ProductList* list) {
  while (list->cursor < list->end && list->names[list->cursor] == '\0') ++list->cursor;
  return list->cursor < list->end ? list->names + list->cursor : nullptr;
}

}  // namespace

const char* ProductNameProblem(const char* product) {
  if (product == nullptr) return "there is none";
  const NameContents contents = ContentsOf(product);
  if (const char* problem = EntryNameProblem(product, contents)) return problem;
  if (contents.bracket) return "it holds \"]\", which would end its section's header";
  if (EqualNoCase(std::string_view(product, contents.length), kProductsSection)) {
    return "\"Products\" is the section of the enrolment flags";
  }
  return nullptr;
}

const char* KeyNameProblem(const char* key) {
  if (key == nullptr) return "there is none";
  const NameContents contents = ContentsOf(key);
  static_assert(kMaxKeyNameLength == 255, "the message names the limit");
  if (contents.length > kMaxKeyNameLength) return "it is longer than 255 characters";
  return EntryNameProblem(key, contents);
}

bool IsValidProductName(const char* product) { return ProductNameProblem(product) == nullptr; }

bool IsValidKeyName(const char* key) { return KeyNameProblem(key) == nullptr; }

bool ProductIsRegistered(const char* product, const char* profile) {
  // Names read from a hand-edited file reach here too; one that could not
  // have been enrolled is not.
  if (!IsValidProductName(product)) return false;
  return GetPrivateProfileIntA(kProductsSection, product, 0, profile) == 1;
}

bool WriteWhileEnrolled(const char* product, const char* section, const char* key, const char* value,
                        const char* profile) {
  if (!IsValidProductName(product)) return false;
  return WriteEntryWhileNumberIs(section, key, value, kProductsSection, product, 1, profile) != 0;
}

int32_t RegisterProduct(const char* product, const char* profile) {
  if (!IsValidProductName(product)) return 0;
  return WritePrivateProfileStringA(kProductsSection, product, kEnrolled, profile) ? 1 : 0;
}

int32_t UnRegisterProduct(const char* product, const char* profile) {
  return WriteWhileEnrolled(product, kProductsSection, product, kWithdrawn, profile) ? 1 : 0;
}

const char* FirstProduct(ProductList* list, const char* profile) {
  return FirstName(list, kProductsSection, profile);
}

const char* FirstName(ProductList* list, const char* section, const char* profile) {
  list->cursor = 0;
  static_assert(sizeof list->first_names == kFirstNameListArea);
  if (ReadList(list->first_names, kFirstNameListArea, section, profile, list)) {
    for (size_t size = 2 * kFirstNameListArea;; size *= 2) {
      list->grown.resize(size);
      const bool cut_short = ReadList(list->grown.data(), size, section, profile, list);
      if (!cut_short) break;
      if (size >= kMaxNameListArea) {
        list->end = StartOfLastName(list->names, size - 2);
        break;
      }
    }
  }
  return NameFromCursor(list);
}

const char* NextProduct(ProductList* list) {
  if (list->cursor >= list->end) return nullptr;
  list->cursor += std::strlen(list->names + list->cursor) + 1;
  return NameFromCursor(list);
}

}  // namespace zdrel
