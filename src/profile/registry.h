// The product registry: the "Products" section of the profile, where every
// product that ever enrolled has an entry, "1" while it is enrolled and "0"
// after it withdrew, and the walk over its names.
#ifndef ZDREL_PROFILE_REGISTRY_H
#define ZDREL_PROFILE_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/profile_limits.h"
#include "common/profile_sharing.h"

namespace zdrel {

// Handed to the private-profile calls without a directory
// (common/profile_sharing.h).
inline constexpr const char* kProfileFileName = profile_sharing::kProfileName;
inline constexpr const char* kProductsSection = "Products";

// A product name is a key in "Products" and the name of a section, so it must
// read back as itself in both places: not empty, no line break, "=" or "]",
// not beginning with "[" or ";", no blanks at either end. "Products" itself
// is refused too: that product's values would land among the enrolment flags
// and overwrite them.
bool IsValidProductName(const char* product);
// A key name is a key in a product's section: the same rules without the
// ones for section names, and at most kMaxKeyNameLength characters.
bool IsValidKeyName(const char* key);

// Why a name is refused, in words for a person (the command-line tool says
// it), or null when it is valid.
const char* ProductNameProblem(const char* product);
const char* KeyNameProblem(const char* key);

// Each call below works on the profile that profile names, given to the
// private-profile calls as it stands: by default the shared one.
//
// 1 when the product's entry in "Products" reads as exactly 1.
bool ProductIsRegistered(const char* product, const char* profile = kProfileFileName);
// Writes section/key = value while the product is enrolled, the enrolment
// looked at in the same step between processes as the write: true only
// when written.
bool WriteWhileEnrolled(const char* product, const char* section, const char* key, const char* value,
                        const char* profile = kProfileFileName);
// 1 when product = "1" was written.
int32_t RegisterProduct(const char* product, const char* profile = kProfileFileName);
// 1 when the product was enrolled and product = "0" was written.
int32_t UnRegisterProduct(const char* product, const char* profile = kProfileFileName);

// One walk over the names in "Products" (or, by FirstName, of any section),
// in file order, withdrawn products
// included. Each walk has its own list, so walks in different threads never
// meet. The list holds every name, however many there are: a product left
// out of the walk would make a newest query return a stale value as the
// newest.
struct ProductList {
  ProductList() = default;
  ProductList(const ProductList&) = delete;  // names may point into the list itself
  ProductList& operator=(const ProductList&) = delete;
  // Zero-terminated names, then one more zero byte: in first_names when
  // they fit (most lists do, and take no allocation then), else in grown.
  char first_names[kFirstNameListArea];
  std::vector<char> grown;
  const char* names = first_names;
  size_t end = 0;     // the list's length, as the private-profile call counts it
  size_t cursor = 0;  // offset of the current name in names
};

// Fills the list and returns its first name, or null when there is none.
// May throw std::bad_alloc, which the exported functions turn into 0.
const char* FirstProduct(ProductList* list, const char* profile = kProfileFileName);
// The same walk over the key names of any section (empty names passed over).
const char* FirstName(ProductList* list, const char* section, const char* profile);
// The name after the cursor, or null at the end (and on every call after it).
const char* NextProduct(ProductList* list);

}  // namespace zdrel

#endif  // ZDREL_PROFILE_REGISTRY_H
