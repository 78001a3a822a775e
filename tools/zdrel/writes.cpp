// The commands that write: register, unregister, set, unset, remove and
// copy. Each checks every name and value before anything is written, and
// makes its change in one save.
#include "writes.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "arguments.h"
#include "common/ascii.h"
#include "failures.h"
#include "platform.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/text_encoding.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "profile_access.h"
#include "storedvalue/stored_value.h"
#include "values/value_text.h"
#include "values/values.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// A finite number written in full, as the library stores it.
bool ParseNumber(const std::string& text, double* out_number) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *out_number);
  return error == std::errc() && stop == end && std::isfinite(*out_number);
}

// A/B/C with three unsigned 32-bit decimal components.
bool ParseDate(const std::string& text, uint32_t out_parts[3]) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 3; ++part) {
    const auto [stop, error] = std::from_chars(at, end, out_parts[part]);
    if (error != std::errc() || stop == at) return false;
    at = stop;
    if (part < 2 && (at == end || *at++ != '/')) return false;
  }
  return at == end;
}

// The entries of a section that are read, each the first line of its key,
// as (name, value as written): quotes kept, so that the copy reads as the
// original does.
std::vector<std::pair<std::string, std::string>> EntriesAsWritten(std::string_view text, std::string_view section) {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::optional<ini_text::SectionBody> body = ini_text::FindSection(text, section);
  if (!body) return entries;
  std::unordered_set<std::string> seen;  // folded names
  for (size_t pos = body->begin; pos < body->end;) {
    const ini_text::Line line = ini_text::ScanLine(text, pos);
    pos = line.next;
    if (line.kind != ini_text::LineKind::kEntry && line.kind != ini_text::LineKind::kKeyWithoutValue) continue;
    const std::string_view name = ini_text::Slice(text, line.name);
    std::string folded(name);
    for (char& c : folded) c = LowerAscii(c);
    if (!seen.insert(std::move(folded)).second) continue;
    if (line.kind == ini_text::LineKind::kEntry && !name.empty()) {
      entries.emplace_back(name, ini_text::Slice(text, line.value));
    }
  }
  return entries;
}

// What set was given to store, as the profile's bytes or a number or a
// date, each checked as the library would check it.
struct SetValue {
  double number = 0;
  uint32_t date[3] = {};
  std::string text;
};

bool ReadSetValue(const Request& request, SetValue* out_value, Result* out_failure) {
  if (request.number_text && !ParseNumber(*request.number_text, &out_value->number)) {
    *out_failure = UsageFailure("not a finite number: " + *request.number_text);
    return false;
  }
  if (request.date_text && !ParseDate(*request.date_text, out_value->date)) {
    *out_failure = UsageFailure("not a date A/B/C of numbers from 0 to 4294967295: " + *request.date_text);
    return false;
  }
  if (!request.value) return true;
  if (!ReadBytes(request, *request.value, "value", &out_value->text, out_failure)) return false;
  if (const char* problem = ValueTextProblem(out_value->text.c_str())) {
    *out_failure = Failed(kNotFoundOrRefused, "refused", "the value is refused: " + std::string(problem), "", problem);
    return false;
  }
  return true;
}

// The text a number or a date is stored as, as the library writes it; a
// text as given.
bool StoredText(const Request& request, const SetValue& value, std::string* out_text) {
  char text[kNumberTextArea];
  if (request.number_text) {
    if (!FormatNumberText(value.number, text)) return false;
    *out_text = text;
  } else if (request.date_text) {
    FormatDateText(value.date[0], value.date[1], value.date[2], text);
    *out_text = text;
  } else {
    *out_text = value.text;
  }
  return true;
}

// What was stored, as get shows it: the value with its time and writer,
// from what the write stored, so that the file is read once, by the write.
json StoredNow(const Request& request, const std::string& product, const std::string& key, const SetValue& value,
               const std::string& stored_text, uint32_t written_at) {
  const ProfileViewScope one_version;  // the enrolled names read once
  json stored = {{"product", Shown(request, StoredName(request, product))}, {"key", Shown(request, key)},
                 {"value", Shown(request, stored_text)}, {"timestamp", Stamp(written_at)}};
  if (request.number_text) stored["number"] = value.number;
  if (request.date_text) stored["date"] = {value.date[0], value.date[1], value.date[2]};
  return stored;
}

}  // namespace

Result Register(const Request& request) {
  Result failure;
  std::string product;
  if (!ReadProduct(request, &product, &failure)) return failure;
  if (RegisterProduct(product.c_str(), request.library_name.c_str()) != 1) return NotWritten(request, "not enrolled");
  return Found({{"product", Shown(request, StoredName(request, product))}, {"enrolled", true}});
}

Result Unregister(const Request& request) {
  Result failure;
  std::string product;
  if (!ReadProduct(request, &product, &failure)) return failure;
  if (!ProductIsRegistered(product.c_str(), request.library_name.c_str())) return NotEnrolled(request, product);
  if (UnRegisterProduct(product.c_str(), request.library_name.c_str()) != 1) return NotWritten(request, "not withdrawn");
  return Found({{"product", Shown(request, StoredName(request, product))}, {"enrolled", false}});
}

Result Set(const Request& request) {
  const int forms = request.value.has_value() + request.number_text.has_value() + request.date_text.has_value();
  if (forms != 1) return UsageFailure("set takes one of VALUE, --number N and --date A/B/C");
  Result failure;
  std::string product;
  std::string key;
  if (!ReadProduct(request, &product, &failure) || !ReadKey(request, &key, &failure)) return failure;
  SetValue value;
  if (!ReadSetValue(request, &value, &failure)) return failure;
  // The write looks at the enrolment under its lock; only a refusal asks
  // again, for the reason.
  std::string stored_text;
  uint32_t written_at = 0;
  if (!StoredText(request, value, &stored_text) ||
      SetSpecificString(product.c_str(), key.c_str(), stored_text.c_str(), request.library_name.c_str(), &written_at) != 1) {
    if (!ProductIsRegistered(product.c_str(), request.library_name.c_str())) return NotEnrolled(request, product);
    return NotWritten(request, "the value was not stored");
  }
  return Found(StoredNow(request, product, key, value, stored_text, written_at));
}

// The edits of unset and remove, made on the text read under the lock and
// saved once. Names are the profile's ANSI bytes; a marked profile's text
// holds them converted.
Result Unset(const Request& request) {
  Result failure;
  std::string product;
  std::string key;
  if (!ReadProduct(request, &product, &failure) || !ReadKey(request, &key, &failure)) return failure;
  const Result missing = NoValue(request, product, key);
  if (!platform::Exists(request.profile)) return missing;
  bool found = false;
  const bool saved = platform::EditProfile(
      request.library_name.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
        std::optional<std::string> without = ini_text::WithoutKey(*text, text_encoding::FromAnsi(encoding, product),
                                                                  text_encoding::FromAnsi(encoding, key));
        found = without.has_value();
        if (found) *text = std::move(*without);
        return found;
      });
  if (!found) return missing;
  if (!saved) return NotWritten(request, "the value was not removed");
  return Found({{"product", Shown(request, product)}, {"key", Shown(request, key)}});
}

Result Remove(const Request& request) {
  Result failure;
  std::string product;
  if (!ReadProduct(request, &product, &failure)) return failure;
  const Result nothing = Failed(kNotFoundOrRefused, "nothing-to-remove", "product " + Quoted(request, product) +
                                " has nothing to remove: it is not enrolled and has no section");
  if (!platform::Exists(request.profile)) return nothing;
  bool changed = false;
  const bool saved = platform::EditProfile(
      request.library_name.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
        using text_encoding::FromAnsi;
        const std::string products = FromAnsi(encoding, kProductsSection);
        const std::string name = FromAnsi(encoding, product);
        const std::optional<std::string_view> enrolment = ini_text::FindValue(*text, products, name);
        std::optional<std::string> without = ini_text::WithoutSection(*text, name);
        changed = without.has_value() || (enrolment && *enrolment != "0");
        if (!changed) return false;
        if (without) *text = std::move(*without);
        if (enrolment) *text = ini_text::WithEntry(*text, products, name, "0");
        return true;
      });
  if (!changed) return nothing;
  if (!saved) return NotWritten(request, "the product was not removed");
  return Found({{"product", Shown(request, product)}, {"enrolled", false}});
}

// Every value of one product written under another as it is stored, each
// with its own time of writing: a stored text is scrambled under its key's
// name, not its product's, and reads the same in any section.
Result Copy(const Request& request) {
  Result failure;
  std::string from;
  std::string to;
  if (!ReadProduct(request, &from, &failure) ||
      !ReadName(request, request.to_product, "product", ProductNameProblem, &to, &failure)) {
    return failure;
  }
  if (EqualNoCase(from, to)) return Refused("product " + Quoted(request, from) + " is itself");
  if (!ProductIsRegistered(to.c_str(), request.library_name.c_str())) return NotEnrolled(request, to);
  const Result nothing =
      Failed(kNotFoundOrRefused, "no-value", "product " + Quoted(request, from) + " has no values to copy");
  json keys = json::array();
  const bool saved = platform::EditProfile(
      request.library_name.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
        using text_encoding::FromAnsi;
        const std::string target = FromAnsi(encoding, to);
        // Enrolment is asked again of the text the save replaces.
        const std::optional<std::string_view> enrolled =
            ini_text::FindValue(*text, FromAnsi(encoding, kProductsSection), target);
        if (!enrolled || *enrolled != "1") return false;
        const auto entries = EntriesAsWritten(*text, FromAnsi(encoding, from));
        std::vector<ini_text::NewEntry> copies;
        for (const auto& [key, value] : entries) {
          copies.push_back({target, key, value});
          keys.push_back(Shown(request, text_encoding::ToAnsi(encoding, key)));
        }
        if (!copies.empty()) *text = ini_text::WithEntries(*text, copies);
        return !entries.empty();
      });
  if (keys.empty()) return ProductIsRegistered(to.c_str(), request.library_name.c_str()) ? nothing : NotEnrolled(request, to);
  if (!saved) return NotWritten(request, "nothing was copied");
  return Found({{"from", Shown(request, from)}, {"to", Shown(request, to)}, {"keys", keys}});
}

}  // namespace zdrel::tool
