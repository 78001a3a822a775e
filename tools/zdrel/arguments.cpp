/*
 * Turns typed names and values into profile bytes, and builds the results and messages that show
 * those bytes back to the user. ReadProduct and ReadKey go through ReadName, which adds the
 * library's own name check to ReadBytes. These readers return true with the bytes, or false with a
 * ready Result to hand on. Everything shown passes through the request's code page, so that must
 * be set before a call.
 */
#include "arguments.h"

#include <cstdio>

#include "common/ascii.h"
#include "failures.h"
#include "profile/registry.h"
#include "profile_access.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// A character (UTF-8) as an error names it: as the user's terminal shows
// it, when it can, and its code point.
std::string CharacterNamed(const Request& request, const std::string& utf8) {
  // The lead byte keeps fewer bits the longer the sequence: 0x1F of two bytes, 0x0F of three, 0x07
  // of four. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives U+00E9.
  uint32_t point = static_cast<unsigned char>(utf8[0]);
  if (utf8.size() > 1) {
    point &= 0x3Fu >> (utf8.size() - 1);
    for (size_t i = 1; i < utf8.size(); ++i) point = point << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  }
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", point);
  const std::optional<std::string> shown = request.code_page->ToUser(utf8);
  return shown ? "\"" + *shown + "\" (" + code + ")" : std::string(code);
}

}  // namespace

Result Found(json data) { return {kFound, std::nullopt, std::move(data)}; }
Result Refused(std::string message) { return Failed(kNotFoundOrRefused, "refused", std::move(message)); }

std::string Shown(const Request& request, const std::string& bytes) { return Escape(bytes, *request.code_page); }

std::string Quoted(const Request& request, const std::string& bytes) { return '"' + Shown(request, bytes) + '"'; }

json Stamp(uint32_t timestamp) { return timestamp == 0 ? json(nullptr) : json(timestamp); }

// A wrong escape or a zero byte is a usage failure, while a character that cannot be converted is
// a refusal, so the two kinds end in different results. out_bytes is written only on success and
// out_failure only on failure.
bool ReadBytes(const Request& request, const std::string& typed, const char* what, std::string* out_bytes,
               Result* out_failure) {
  Typed read = ReadTyped(typed, *request.code_page);
  switch (read.problem) {
    case Typed::Problem::kNone:
      *out_bytes = std::move(read.bytes);
      return true;
    case Typed::Problem::kBadEscape:
      *out_failure = UsageFailure(std::string(what) + " " + request.code_page->Echoed(typed) + ": a backslash must begin \\\\ or \\xHH");
      return false;
    case Typed::Problem::kZeroByte:
      *out_failure = UsageFailure(std::string(what) + " " + request.code_page->Echoed(typed) +
                                  ": a zero byte (\\x00) would end it there, and is refused");
      return false;
    case Typed::Problem::kNotInCodePage:
      *out_failure = Refused(std::string(what) + " " + request.code_page->Echoed(typed) + " has a character the code page " +
                             request.code_page_name + " lacks: " + CharacterNamed(request, read.character));
      return false;
    // Unlike the other cases this does not echo the typed text; it shows just the offending byte,
    // escaped through a default CodePage instead of the request's.
    case Typed::Problem::kNotInLocale:
      *out_failure = Refused(std::string(what) + " has a byte that is no character of the locale's character set: " +
                             Escape(read.character, CodePage()) +
                             " (set LANG to the terminal's, or type the byte as \\xHH)");
      return false;
  }
  return false;
}

bool ReadName(const Request& request, const std::string& typed, const char* what,
              const char* (*problem_of)(const char*), std::string* out_name, Result* out_failure) {
  // ReadBytes has refused zero bytes by now, so the C string given to problem_of is the whole
  // name. When problem_of objects, out_name is already filled although the result is false.
  if (!ReadBytes(request, typed, what, out_name, out_failure)) return false;
  if (const char* problem = problem_of(out_name->c_str())) {
    *out_failure = Refused(std::string(what) + " name " + Quoted(request, *out_name) + " is refused: " + problem);
    return false;
  }
  return true;
}

bool ReadProduct(const Request& request, std::string* out_product, Result* out_failure) {
  return ReadName(request, request.product, "product", ProductNameProblem, out_product, out_failure);
}

bool ReadKey(const Request& request, std::string* out_key, Result* out_failure) {
  return ReadName(request, request.key, "key", KeyNameProblem, out_key, out_failure);
}

Result NotEnrolled(const Request& request, const std::string& product) {
  return Failed(kNotFoundOrRefused, "not-enrolled",
                "product " + Quoted(request, product) + " is not enrolled" + WhereNothingIs(request));
}

Result NoValue(const Request& request, const std::string& product, const std::string& key) {
  return Failed(kNotFoundOrRefused, "no-value",
                "no value under " + Quoted(request, key) + " for " + Quoted(request, product));
}

Result NotWritten(const Request& request, const std::string& what) {
  return Failed(kNotFoundOrRefused, "not-written", what + " (the profile could not be written)", request.profile);
}

// With Alpha in the profile, "alpha" gives "Alpha". A product that is not listed comes back as
// typed, so the result does not tell whether it was found.
std::string StoredName(const Request& request, const std::string& product) {
  for (const std::string& name : ProductNames(request.library_name)) {
    if (EqualNoCase(name, product)) return name;
  }
  return product;
}

}  // namespace zdrel::tool
