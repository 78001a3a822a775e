// Each command is one function from the request to a result, registered
// with its arguments in its one row of the table at the end. The commands
// call the library's own functions (zdrel32_internal) on the profile the
// request names, each read command inside one view of the profile, so that
// what it shows comes from one version of the file.
#include "commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <unordered_set>

#include "check.h"
#include "failures.h"
#include "common/ascii.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/profile_edit.h"
#include "privateprofile/profile_file.h"
#include "privateprofile/text_encoding.h"
#include "printer.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "profile_access.h"
#include "storedvalue/stored_value.h"
#include "values/values.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

constexpr size_t kTextArea = 256;  // the longest text the library returns, with its zero byte

Result Found(json data) { return {kFound, std::nullopt, std::move(data)}; }
Result Refused(std::string message) { return Failed(kNotFoundOrRefused, "refused", std::move(message)); }

std::string Shown(const Request& request, const std::string& bytes) { return Escape(bytes, *request.code_page); }

std::string Quoted(const Request& request, const std::string& bytes) { return '"' + Shown(request, bytes) + '"'; }

// A timestamp for the printer: the library reads a record without one as 0.
json Stamp(uint32_t timestamp) { return timestamp == 0 ? json(nullptr) : json(timestamp); }

// A character (UTF-8) as an error names it: as the user's terminal shows
// it, when it can, and its code point.
std::string CharacterNamed(const Request& request, const std::string& utf8) {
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

// Text as typed, read back as the profile's bytes, or why it cannot be.
bool ReadBytes(const Request& request, const std::string& typed, const char* what, std::string* out_bytes,
               Result* out_failure) {
  Typed read = ReadTyped(typed, *request.code_page);
  switch (read.problem) {
    case Typed::Problem::kNone:
      *out_bytes = std::move(read.bytes);
      return true;
    case Typed::Problem::kBadEscape:
      *out_failure = UsageFailure(std::string(what) + " " + typed + ": a backslash must begin \\\\ or \\xHH");
      return false;
    case Typed::Problem::kZeroByte:
      *out_failure = UsageFailure(std::string(what) + " " + typed +
                                  ": a zero byte (\\x00) would end it there, and is refused");
      return false;
    case Typed::Problem::kNotInCodePage:
      *out_failure = Refused(std::string(what) + " " + typed + " has a character the code page " +
                             request.code_page_name + " lacks: " + CharacterNamed(request, read.character));
      return false;
    case Typed::Problem::kNotInLocale:
      *out_failure = Refused(std::string(what) + " has a byte that is no character of the locale's character set: " +
                             Escape(read.character, CodePage()) +
                             " (set LANG to the terminal's, or type the byte as \\xHH)");
      return false;
  }
  return false;
}

// A product or key name as typed, in the profile's bytes, or why the
// library refuses it.
bool ReadName(const Request& request, const std::string& typed, const char* what,
              const char* (*problem_of)(const char*), std::string* out_name, Result* out_failure) {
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

// A write the library refused for a reason it noted replaces this line
// with that reason (main does, for every command).
Result NotWritten(const Request& request, const std::string& what) {
  return Failed(kNotFoundOrRefused, "not-written", what + " (the profile could not be written)", request.profile);
}

// The name a product has in the profile, which may differ in case from
// the one typed: names compare without case, and the first spelling stays.
std::string StoredName(const Request& request, const std::string& product) {
  for (const std::string& name : ProductNames(request.profile)) {
    if (EqualNoCase(name, product)) return name;
  }
  return product;
}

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

Result Products(const Request& request) {
  const ProfileViewScope one_version;
  json products = json::array();
  for (const std::string& name : ProductNames(request.profile)) {
    products.push_back({{"product", Shown(request, name)}, {"enrolled", ProductIsRegistered(name.c_str(), request.profile.c_str())}});
  }
  return Found(products);
}

Result Register(const Request& request) {
  Result failure;
  std::string product;
  if (!ReadProduct(request, &product, &failure)) return failure;
  if (RegisterProduct(product.c_str(), request.profile.c_str()) != 1) return NotWritten(request, "not enrolled");
  return Found({{"product", Shown(request, StoredName(request, product))}, {"enrolled", true}});
}

Result Unregister(const Request& request) {
  Result failure;
  std::string product;
  if (!ReadProduct(request, &product, &failure)) return failure;
  if (!ProductIsRegistered(product.c_str(), request.profile.c_str())) return NotEnrolled(request, product);
  if (UnRegisterProduct(product.c_str(), request.profile.c_str()) != 1) return NotWritten(request, "not withdrawn");
  return Found({{"product", Shown(request, StoredName(request, product))}, {"enrolled", false}});
}

Result Set(const Request& request) {
  const int forms = request.value.has_value() + request.number_text.has_value() + request.date_text.has_value();
  if (forms != 1) return UsageFailure("set takes one of VALUE, --number N and --date A/B/C");
  Result failure;
  std::string product;
  std::string key;
  if (!ReadProduct(request, &product, &failure) || !ReadKey(request, &key, &failure)) return failure;
  double number = 0;
  uint32_t date[3] = {};
  std::string value;
  if (request.number_text && !ParseNumber(*request.number_text, &number)) {
    return UsageFailure("not a finite number: " + *request.number_text);
  }
  if (request.date_text && !ParseDate(*request.date_text, date)) {
    return UsageFailure("not a date A/B/C of numbers from 0 to 4294967295: " + *request.date_text);
  }
  if (request.value) {
    if (!ReadBytes(request, *request.value, "value", &value, &failure)) return failure;
    if (const char* problem = ValueTextProblem(value.c_str())) {
      return Failed(kNotFoundOrRefused, "refused", "the value is refused: " + std::string(problem), "", problem);
    }
  }
  if (!ProductIsRegistered(product.c_str(), request.profile.c_str())) return NotEnrolled(request, product);
  int32_t result = 0;
  const char* profile = request.profile.c_str();
  if (request.number_text) {
    result = SetSpecificDouble(product.c_str(), key.c_str(), number, profile);
  } else if (request.date_text) {
    result = SetSpecificDate(product.c_str(), key.c_str(), date[0], date[1], date[2], profile);
  } else {
    result = SetSpecificString(product.c_str(), key.c_str(), value.c_str(), profile);
  }
  if (result != 1) return NotWritten(request, "the value was not stored");
  // What was stored, as get shows it: the value with its time and writer.
  const ProfileViewScope one_version;
  char text[kTextArea] = {};
  uint32_t timestamp = 0;
  GetSpecificString(product.c_str(), key.c_str(), text, sizeof text, &timestamp, profile);
  json stored = {{"product", Shown(request, StoredName(request, product))}, {"key", Shown(request, key)},
                 {"value", Shown(request, text)}, {"timestamp", Stamp(timestamp)}};
  if (request.number_text) stored["number"] = number;
  if (request.date_text) stored["date"] = {date[0], date[1], date[2]};
  return Found(stored);
}

// The value forms asked for, under the view the caller holds.
void AddForms(const Request& request, const std::string& product, const std::string& key, json* found) {
  const char* profile = request.profile.c_str();
  if (request.as_number) {
    double number = 0;
    if (GetSpecificDouble(product.c_str(), key.c_str(), &number, nullptr, profile) == 1) (*found)["number"] = number;
  }
  if (request.as_date) {
    int32_t a = 0, b = 0, c = 0;
    if (GetSpecificDate(product.c_str(), key.c_str(), &a, &b, &c, nullptr, profile) == 1) {
      (*found)["date"] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
    } else {
      (*found)["date"] = nullptr;
    }
  }
}

// What get and newest found, or with --value the value alone.
Result ValueFound(const Request& request, const json& found) {
  return request.value_only ? Found(found["value"]) : Found(found);
}

Result Get(const Request& request) {
  Result failure;
  std::string product;
  std::string key;
  if (!ReadProduct(request, &product, &failure) || !ReadKey(request, &key, &failure)) return failure;
  const ProfileViewScope one_version;
  char text[kTextArea] = {};
  uint32_t timestamp = 0;
  if (GetSpecificString(product.c_str(), key.c_str(), text, sizeof text, &timestamp, request.profile.c_str()) != 1) {
    if (!ProductIsRegistered(product.c_str(), request.profile.c_str())) return NotEnrolled(request, product);
    return NoValue(request, product, key);
  }
  json found = {{"product", Shown(request, StoredName(request, product))}, {"key", Shown(request, key)},
                {"value", Shown(request, text)}, {"timestamp", Stamp(timestamp)}};
  AddForms(request, product, key, &found);
  return ValueFound(request, found);
}

// The newest value and its writer's timestamp, both from one version of
// the profile.
std::optional<json> NewestNow(const Request& request, const std::string& key) {
  const ProfileViewScope one_version;
  const char* profile = request.profile.c_str();
  char text[kTextArea] = {};
  char product[kTextArea] = {};
  if (GetNewestString(key.c_str(), text, sizeof text, product, sizeof product, profile) != 1) return std::nullopt;
  uint32_t timestamp = 0;
  char again[kTextArea];
  GetSpecificString(product, key.c_str(), again, sizeof again, &timestamp, profile);
  json found = {{"key", Shown(request, key)}, {"value", Shown(request, text)},
                {"product", Shown(request, product)}, {"timestamp", Stamp(timestamp)}};
  AddForms(request, product, key, &found);
  return found;
}

Result Newest(const Request& request) {
  Result failure;
  std::string key;
  if (!ReadKey(request, &key, &failure)) return failure;
  const std::optional<json> found = NewestNow(request, key);
  if (!found) {
    return Failed(kNotFoundOrRefused, "no-value", "no enrolled product has a value under " + Quoted(request, key));
  }
  return ValueFound(request, *found);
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
  if (!ProfileExists(request.profile)) return missing;
  bool found = false;
  const bool saved = profile_edit::EditProfile(
      request.profile.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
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
  if (!ProfileExists(request.profile)) return nothing;
  bool changed = false;
  const bool saved = profile_edit::EditProfile(
      request.profile.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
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
  if (!ProductIsRegistered(to.c_str(), request.profile.c_str())) return NotEnrolled(request, to);
  const Result nothing =
      Failed(kNotFoundOrRefused, "no-value", "product " + Quoted(request, from) + " has no values to copy");
  json keys = json::array();
  const bool saved = profile_edit::EditProfile(
      request.profile.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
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
  if (keys.empty()) return ProductIsRegistered(to.c_str(), request.profile.c_str()) ? nothing : NotEnrolled(request, to);
  if (!saved) return NotWritten(request, "nothing was copied");
  return Found({{"from", Shown(request, from)}, {"to", Shown(request, to)}, {"keys", keys}});
}

// What load writes: each product's enrolment and its entries' texts, as
// the profile's bytes.
struct LoadedProduct {
  std::string name;
  bool enrolled = false;
  std::vector<std::pair<std::string, std::string>> entries;  // key, entry text
};

// A timestamp as dump shows it: seconds, ISO 8601 UTC, or null for none
// (0, as the library reads a record without one).
bool ReadTimestamp(const json& shown, uint32_t* out_timestamp) {
  *out_timestamp = 0;
  if (shown.is_null()) return true;
  if (shown.is_number_unsigned()) {
    if (shown.get<uint64_t>() == 0 || shown.get<uint64_t>() > UINT32_MAX) return false;
    *out_timestamp = shown.get<uint32_t>();
    return true;
  }
  if (!shown.is_string()) return false;
  std::tm utc{};
  const std::string text = shown.get<std::string>();
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  if (end == nullptr || *end != '\0') return false;
  const time_t seconds = timegm(&utc);
  if (seconds <= 0 || seconds > UINT32_MAX) return false;
  // strptime takes blanks, single digits and days past a month's end, and
  // timegm makes a time of them all: only the text dump writes for the
  // time is taken, so that no impossible time is stored as another.
  std::tm back{};
  char written[32];
  if (gmtime_r(&seconds, &back) == nullptr || std::strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%SZ", &back) == 0 ||
      text != written) {
    return false;
  }
  *out_timestamp = static_cast<uint32_t>(seconds);
  return true;
}

// A plain text written so that it reads back as itself: blanks at either
// end would be trimmed off, and a text in one pair of quotes would lose
// them, so such a text goes in one more pair.
std::string AsReadBack(std::string text) {
  const bool blank_end = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
  const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
  return blank_end || quoted ? '"' + text + '"' : text;
}

// The document of dump --json, checked whole before anything is written:
// false with the field that is wrong.
bool ReadDump(const Request& request, const json& document, std::vector<LoadedProduct>* out_products,
              Result* out_failure) {
  const auto wrong = [&](const std::string& field, const std::string& why) {
    *out_failure = Failed(kNotFoundOrRefused, "bad-document", "load: " + field + ": " + why + "; nothing was loaded",
                          request.file, field);
    return false;
  };
  if (!document.is_array()) return wrong("the document", "not a list of products as dump --json writes");
  for (size_t p = 0; p < document.size(); ++p) {
    const json& shown = document[p];
    const std::string at = "[" + std::to_string(p) + "]";
    if (!shown.is_object()) return wrong(at, "not an object");
    if (!shown.contains("product") || !shown["product"].is_string()) return wrong(at + ".product", "not a text");
    if (!shown.contains("enrolled") || !shown["enrolled"].is_boolean()) return wrong(at + ".enrolled", "not true or false");
    if (!shown.contains("entries") || !shown["entries"].is_array()) return wrong(at + ".entries", "not a list");
    LoadedProduct product;
    Result failure;
    if (!ReadName(request, shown["product"].get<std::string>(), "product", ProductNameProblem, &product.name, &failure)) {
      return wrong(at + ".product", failure.error->message);
    }
    product.enrolled = shown["enrolled"].get<bool>();
    const json& entries = shown["entries"];
    for (size_t e = 0; e < entries.size(); ++e) {
      const json& entry = entries[e];
      const std::string field = at + ".entries[" + std::to_string(e) + "]";
      if (!entry.is_object()) return wrong(field, "not an object");
      if (!entry.contains("key") || !entry["key"].is_string()) return wrong(field + ".key", "not a text");
      if (!entry.contains("decodes") || !entry["decodes"].is_boolean()) return wrong(field + ".decodes", "not true or false");
      std::string key;
      if (!ReadName(request, entry["key"].get<std::string>(), "key", KeyNameProblem, &key, &failure)) {
        return wrong(field + ".key", failure.error->message);
      }
      const bool decodes = entry["decodes"].get<bool>();
      const char* text_field = decodes ? "value" : "raw";
      if (!entry.contains(text_field) || !entry[text_field].is_string()) return wrong(field + "." + text_field, "not a text");
      std::string text;
      if (!ReadBytes(request, entry[text_field].get<std::string>(), text_field, &text, &failure)) {
        return wrong(field + "." + text_field, failure.error->message);
      }
      if (decodes) {
        uint32_t timestamp = 0;
        if (!entry.contains("timestamp") || !ReadTimestamp(entry["timestamp"], &timestamp)) {
          return wrong(field + ".timestamp", "not null, a number of seconds from 1 to 4294967295 or an ISO 8601 UTC time");
        }
        if (const char* problem = ValueTextProblem(text.c_str())) return wrong(field + ".value", problem);
        // A record without a timestamp is a plain entry; one with it is
        // stored as the library stores it.
        if (timestamp != 0) {
          char record[kStoredTextArea];
          char stored[kStoredTextArea];
          if (!RecordText(text.c_str(), timestamp, record) || !WrapStoredValue(record, key.c_str(), stored)) {
            return wrong(field + ".value", "too long to be stored with its timestamp");
          }
          text = stored;
        }
      }
      text = AsReadBack(std::move(text));
      if (text.size() > kMaxEntryText || !ini_text::IsWritableValue(text)) {
        return wrong(field + "." + text_field, "not an entry text the profile can hold");
      }
      product.entries.emplace_back(std::move(key), std::move(text));
    }
    out_products->push_back(std::move(product));
  }
  return true;
}

// The document read whole, with a bound: a document larger than the
// largest profile it could restore is refused, and a FIFO or a device named
// as the file is refused at once rather than waited for or read forever.
bool ReadDocument(const Request& request, std::string* out_content, Result* out_failure) {
  const auto system_failure = [&](int error) {
    *out_failure = Failed(kNotFoundOrRefused, "system", "load: cannot read " + request.file + ": " +
                          std::strerror(error), request.file, std::strerror(error));
    out_failure->error->errno_name = strerrorname_np(error) != nullptr ? strerrorname_np(error) : "";
    return false;
  };
  int fd = STDIN_FILENO;
  if (request.file != "-") {
    fd = open(request.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return system_failure(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      const int error = errno;
      close(fd);
      if (S_ISREG(info.st_mode)) return system_failure(error);
      *out_failure = Failed(kNotFoundOrRefused, "bad-document", "load: " + request.file +
                            " is no regular file; nothing was loaded", request.file, "no regular file");
      return false;
    }
  }
  char chunk[64 * 1024];
  bool too_large = false;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      if (fd != STDIN_FILENO) close(fd);
      return system_failure(error);
    }
    if (got == 0) break;
    if (out_content->size() + static_cast<size_t>(got) > profile_file::kMaxProfileSize) {
      too_large = true;
      break;
    }
    out_content->append(chunk, static_cast<size_t>(got));
  }
  if (fd != STDIN_FILENO) close(fd);
  if (too_large) {
    *out_failure = Failed(kNotFoundOrRefused, "bad-document", "load: " + request.file +
                          " is larger than the 64 MiB a profile may hold; nothing was loaded", request.file,
                          "larger than 64 MiB");
    return false;
  }
  return true;
}

// The text with the document's products written in, in one pass; with
// --replace, first without [Products] and the section of every product
// listed there or in the document, so that the profile's products are
// then exactly the document's.
std::string LoadedText(const Request& request, const std::vector<LoadedProduct>& products,
                       text_encoding::Encoding encoding, std::string_view text) {
  using text_encoding::FromAnsi;
  const std::string registry = FromAnsi(encoding, kProductsSection);
  std::string kept;
  if (request.replace) {
    std::vector<std::string> dropped = {registry};
    ini_text::ForEachKey(text, registry, [&](std::string_view name) { dropped.emplace_back(name); });
    for (const LoadedProduct& product : products) dropped.push_back(FromAnsi(encoding, product.name));
    kept = ini_text::WithoutSections(text, dropped);
    text = kept;
  }
  std::vector<ini_text::NewEntry> entries;
  for (const LoadedProduct& product : products) {
    const std::string section = FromAnsi(encoding, product.name);
    entries.push_back({registry, section, product.enrolled ? "1" : "0"});
    for (const auto& [key, entry] : product.entries) {
      entries.push_back({section, FromAnsi(encoding, key), FromAnsi(encoding, entry)});
    }
  }
  return ini_text::WithEntries(text, entries);
}

// The products, values and timestamps of a dump written back, all in one
// save: a document with anything wrong writes nothing. The document is
// read and checked before the lock is taken; under it, the text is edited
// in one pass, so that the lock is held about as long as one save.
Result Load(const Request& request) {
  std::string content;
  Result failure;
  if (!ReadDocument(request, &content, &failure)) return failure;
  const json document = json::parse(content, nullptr, false);
  if (document.is_discarded()) {
    return Failed(kNotFoundOrRefused, "bad-document", "load: " + request.file + " is no JSON document; nothing was loaded",
                  request.file, "no JSON document");
  }
  std::vector<LoadedProduct> products;
  if (!ReadDump(request, document, &products, &failure)) return failure;
  const bool saved = profile_edit::EditProfile(
      request.profile.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
        *text = LoadedText(request, products, encoding, *text);
        return true;
      });
  if (!saved) return NotWritten(request, "load: nothing was loaded");
  return Found({{"products", products.size()}});
}

Result Check(const Request& request) {
  const ProfileViewScope one_version;
  std::string text;
  if (!ReadProfileText(request.profile, &text)) {
    return Failed(kNotFoundOrRefused, "unreadable-profile", "the profile cannot be read: " + request.profile,
                  request.profile);
  }
  json findings = json::array();
  for (const Finding& finding : CheckProfile(text, request.profile, !request.code_page->selected() || request.code_page->single_byte())) {
    findings.push_back({{"line", finding.line}, {"kind", finding.kind}, {"message", Shown(request, finding.message)}});
  }
  if (const char* problem = SharingProblem(request.profile)) {
    findings.push_back({{"line", 0}, {"kind", "locks-stay-local"}, {"message", problem}});
  }
  Result result = Found(findings);
  if (!findings.empty()) result.status = kNotFoundOrRefused;
  return result;
}

Result Path(const Request& request) {
  json found = {{"profile", request.profile}, {"exists", ProfileExists(request.profile)}};
  // Every other command refuses a directory the user named that cannot be
  // used; path says why.
  if (request.directory_problem != 0) {
    found["directory_problem"] = std::strerror(request.directory_problem);
  } else if (const char* problem = ProfileProblem(request.profile)) {
    found["problem"] = problem;
  }
  found["chosen_by"] = request.chosen_by;
  return Found(found);
}

// A write replaces the profile by a rename, so the directory is watched,
// not the file: inotify then reports the new file as it arrives. When the
// directory itself goes (removed or renamed), the watch is armed again as
// soon as a directory of that name is back, looked for four times a second.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(std::string directory)
      : directory_(std::move(directory)), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
  ~DirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool usable() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Arms the watch when it is not; true when it is armed.
  bool Arm() {
    if (watch_ < 0) {
      watch_ = inotify_add_watch(fd_, directory_.c_str(),
                                 IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    return watch_ >= 0;
  }
  // Reads the events waiting; the watch is disarmed when they say the
  // directory is gone from its name.
  void Drain() {
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->wd == watch_ && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          if ((event->mask & IN_IGNORED) == 0) inotify_rm_watch(fd_, watch_);
          watch_ = -1;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  std::string directory_;
  int fd_;
  int watch_ = -1;
};

constexpr int kRearmIntervalMs = 250;

Result Watch(const Request& request) {
  Result failure;
  std::string key;
  if (!ReadKey(request, &key, &failure)) return failure;
  const std::string directory = std::filesystem::path(request.profile).parent_path().string();
  DirectoryWatch watch(directory);
  if (!watch.usable() || !watch.Arm()) {
    return Failed(kNotFoundOrRefused, "system", "cannot watch " + directory + ": " + std::strerror(errno), directory,
                  std::strerror(errno));
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  const int stopper = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  std::optional<json> last;
  bool first = true;
  bool failed = false;
  for (;;) {
    const bool armed = watch.Arm();
    ForgetLibraryFailure();
    const std::optional<json> now = NewestNow(request, key);
    // A read that failed (a writer stuck with the lock, say) is said once,
    // and tells nothing of the value: what was shown last stands.
    const std::optional<Error> failure = LibraryFailure(request);
    if (failure && !failed) PrintWatchError(request, *failure);
    failed = failure.has_value();
    if (!failed && (first || now != last)) {
      PrintWatchEvent(request, now ? *now : json(nullptr));
      last = now;
      first = false;
    }
    pollfd waits[2] = {{watch.fd(), POLLIN, 0}, {stopper, POLLIN, 0}};
    // After a failed read nothing may change on disk when the reason goes
    // (a stuck writer let go), so the read is tried again unasked.
    if (poll(waits, 2, armed && !failed ? -1 : kRearmIntervalMs) < 0 && errno != EINTR) break;
    if (waits[1].revents & POLLIN) break;
    if (waits[0].revents & POLLIN) watch.Drain();
  }
  close(stopper);
  ForgetLibraryFailure();
  return Found(nullptr);
}

// The arguments of each command.
void AddProduct(CLI::App* command, Request* request) {
  command->add_option("PRODUCT", request->product, "the product's name")->required();
}

void AddKey(CLI::App* command, Request* request) {
  command->add_option("KEY", request->key, "the key name")->required();
}

void AddForms(CLI::App* command, Request* request) {
  CLI::Option* number = command->add_flag("--number", request->as_number, "also read the value as a number");
  CLI::Option* date = command->add_flag("--date", request->as_date, "also read the value as a date A/B/C");
  command->add_flag("--value", request->value_only, "the value alone and a newline, for a script")
      ->excludes(number)
      ->excludes(date);
}

void AddNothing(CLI::App*, Request*) {}

void AddCopyArguments(CLI::App* command, Request* request) {
  command->add_option("FROM", request->product, "the product whose values are copied")->required();
  command->add_option("TO", request->to_product, "the enrolled product they are written under")->required();
}

void AddLoadArguments(CLI::App* command, Request* request) {
  command->add_option("FILE", request->file, "the JSON of dump --json; - for standard input")->required();
  command->add_flag("--replace", request->replace,
                    "restore: the profile's products become exactly the document's, those it lacks dropped "
                    "(without it the document is merged in: products and values it lacks stay)");
}

void AddProductAndKey(CLI::App* command, Request* request) {
  AddProduct(command, request);
  AddKey(command, request);
}

void AddSetArguments(CLI::App* command, Request* request) {
  AddProduct(command, request);
  AddKey(command, request);
  command->add_option_function<std::string>(
      "VALUE", [request](const std::string& value) { request->value = value; }, "the text (escapes as below)");
  CLI::Option* number = command->add_option_function<std::string>(
      "--number", [request](const std::string& text) { request->number_text = text; },
      "store this number instead of a text");
  CLI::Option* date = command->add_option_function<std::string>(
      "--date", [request](const std::string& text) { request->date_text = text; },
      "store this date, A/B/C, instead of a text");
  number->type_name("N");
  date->type_name("A/B/C");
  number->excludes(date);
}

void AddGetArguments(CLI::App* command, Request* request) {
  AddProduct(command, request);
  AddKey(command, request);
  AddForms(command, request);
}

void AddNewestArguments(CLI::App* command, Request* request) {
  AddKey(command, request);
  AddForms(command, request);
}

// ---- the text forms, one a command ----
//
// A value is shown in one form everywhere (ValueForm); a change that worked
// says nothing, as git config's do (with --json, the object of what it
// changed, names as the profile holds them).

std::string Enrolment(const json& found) { return found["enrolled"].get<bool>() ? "enrolled" : "withdrawn"; }

void PrintProducts(const Request&, const json& found) {
  for (const json& product : found) Line({Text(product["product"]), "\t", Enrolment(product)});
}

void PrintValue(const Request& request, const json& found) {
  Line({request.value_only ? Text(found) : ValueForm(found)});
}

// One piece of dump: a product's header, or one of its entries under it.
void PrintDumpPiece(const Request&, const json& piece) {
  if (piece.contains("product")) {
    Line({"[", Text(piece["product"]), "] ", Enrolment(piece)});
  } else if (piece["decodes"].get<bool>()) {
    Line({"  ", Text(piece["key"]), " = ", ValueForm(piece)});
  } else {
    Line({"  ", Text(piece["key"]), " does not decode: ", Text(piece["raw"])});
  }
}

void PrintFindings(const Request&, const json& found) {
  if (found.empty()) Line({"no problems found"});
  for (const json& finding : found) {
    const size_t line = finding["line"].get<size_t>();
    const std::string where = line > 0 ? "line " + std::to_string(line) + ": " : std::string();
    Line({where, Text(finding["message"])});
  }
}

void PrintPath(const Request&, const json& found) {
  Line({Text(found["profile"])});
  if (found.contains("directory_problem")) {
    Line({"exists no, and its directory cannot be used: ", Text(found["directory_problem"])});
  } else if (found.contains("problem")) {
    Line({"exists yes, but cannot be read: ", Text(found["problem"])});
  } else {
    Line({"exists ", found["exists"].get<bool>() ? "yes" : "no"});
  }
  Line({"chosen by ", Text(found["chosen_by"])});
}

// The completion reads names one after another, each ended by a zero byte
// (no shown name holds one), after the kind of what it is offered.
void PrintOffer(const Request&, const json& found) {
  const std::string kind = found["offer"].get<std::string>();
  std::fwrite(kind.c_str(), 1, kind.size() + 1, stdout);
  for (const json& word : found["words"]) {
    const std::string text = word.get<std::string>();
    std::fwrite(text.c_str(), 1, text.size() + 1, stdout);
  }
}

Result Dump(const Request& request) {
  const ProfileViewScope one_version;
  ProductList products;
  const char* product = FirstName(&products, kProductsSection, request.profile.c_str());
  // A profile that could not be read lists nothing, and must not look empty.
  if (std::optional<Error> failure = LibraryFailure(request)) return {kNotFoundOrRefused, failure, nullptr};
  DumpWriter out(request, PrintDumpPiece);
  for (; product != nullptr; product = NextProduct(&products)) {
    out.Product({{"product", Shown(request, product)},
                 {"enrolled", ProductIsRegistered(product, request.profile.c_str())}});
    ProductList keys;
    for (const char* key = FirstName(&keys, product, request.profile.c_str()); key != nullptr;
         key = NextProduct(&keys)) {
      const Entry entry = ReadEntry(request.profile, product, key);
      json shown = {{"key", Shown(request, key)}, {"decodes", entry.decodes}};
      if (entry.decodes) {
        shown["value"] = Shown(request, entry.value);
        shown["timestamp"] = entry.has_timestamp ? json(entry.timestamp) : json(nullptr);
      } else {
        shown["raw"] = Shown(request, entry.raw);
      }
      out.Entry(shown);
    }
  }
  out.Finish();
  return Found(nullptr);
}

const CommandRow* RowNamed(const std::string& name);

// The names a TAB offers at most: a screen's worth. A profile of hundreds
// of thousands of keys would otherwise have bash walk every one for each
// TAB, seconds long, to show a list nobody reads.
constexpr size_t kMaxOffered = 200;

// The length of the start two texts share.
size_t SharedStart(std::string_view a, std::string_view b) {
  size_t length = 0;
  while (length < a.size() && length < b.size() && a[length] == b[length]) ++length;
  return length;
}

// The shown names that begin with the word completed, at most kMaxOffered
// of them, in the order given. Readline puts on the line the start all
// offers share, so a list cut short must share no more than the whole list
// does: its last place goes to a name that differs where the whole list's
// shared start ends.
void OfferNames(const Request& request, const std::vector<std::string>& names, json* words) {
  std::vector<std::string> offered;
  std::string differing;  // a name beyond the cut that ends the shared start soonest
  size_t shared = std::string::npos;
  for (const std::string& name : names) {
    std::string shown = Shown(request, name);
    if (shown.compare(0, request.completed.size(), request.completed) != 0) continue;
    if (offered.empty()) shared = shown.size();
    const size_t with_first = SharedStart(offered.empty() ? shown : offered.front(), shown);
    if (offered.size() < kMaxOffered) {
      shared = std::min(shared, with_first);
      offered.push_back(std::move(shown));
    } else if (with_first < shared) {
      shared = with_first;
      differing = std::move(shown);
    }
  }
  if (!differing.empty()) offered.back() = std::move(differing);
  for (std::string& name : offered) words->push_back(std::move(name));
}

// What may come next on a command line, for the completion: without a
// command the commands; after one, the names its next argument takes (the
// profile's products or keys, shown as they are typed back), or that a
// file comes there, or nothing. The words are the command and the
// arguments typed before the one completed, options left out.
//
// A first word "-" asks for options instead: the tool's, or those of the
// command after it.
Result Complete(const Request& request) {
  json words = json::array();
  if (!request.words.empty() && request.words[0] == "-") {
    const CLI::App* app = request.parser;
    if (request.words.size() > 1) app = RowNamed(request.words[1]) != nullptr ? app->get_subcommand(request.words[1]) : nullptr;
    if (app != nullptr) {
      for (const CLI::Option* option : app->get_options()) {
        if (option->get_positional() || option->get_group().empty()) continue;
        for (const std::string& name : option->get_lnames()) words.push_back("--" + name);
      }
    }
    return Found({{"offer", "names"}, {"words", words}});
  }
  if (request.words.empty()) {
    for (size_t i = 0; i < kCommandCount; ++i) {
      if (!kCommandTable[i].hidden) words.push_back(kCommandTable[i].name);
    }
    return Found({{"offer", "names"}, {"words", words}});
  }
  const CommandRow* row = RowNamed(request.words[0]);
  const size_t position = request.words.size() - 1;
  const Takes takes = row == nullptr || position >= std::size(row->takes) ? Takes::kNothing : row->takes[position];
  if (takes == Takes::kFile) return Found({{"offer", "files"}, {"words", words}});
  const ProfileViewScope one_version;
  const auto offer_names = [&](const std::vector<std::string>& names) { OfferNames(request, names, &words); };
  if (takes == Takes::kProduct) offer_names(ProductNames(request.profile));
  if (takes == Takes::kKeyOfProduct) {
    std::string product;
    Result failure;
    if (ReadBytes(request, request.words[1], "product", &product, &failure)) {
      offer_names(KeyNames(request.profile, product));
    }
  }
  if (takes == Takes::kKey) {
    std::vector<std::string> keys;
    for (const std::string& product : ProductNames(request.profile)) {
      for (std::string& key : KeyNames(request.profile, product)) keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    offer_names(keys);
  }
  return Found({{"offer", takes == Takes::kNothing || takes == Takes::kValue ? "none" : "names"}, {"words", words}});
}

// The arguments of each command.
void AddCompleteArguments(CLI::App* command, Request* request) {
  command->add_option("WORDS", request->words, "the command and the arguments typed so far");
  command->add_option("--completed", request->completed, "the start of the word completed, as typed so far");
}

}  // namespace

const CommandRow kCommandTable[] = {
    {"products", "every name in [Products] in file order, enrolled or withdrawn", "products",
     "zdrel products\nAlpha\tenrolled\nBeta\twithdrawn", Reach::kReads, {}, AddNothing, Products, PrintProducts},
    {"register", "enrol a product", "register <product>", "zdrel register Alpha", Reach::kMayCreate,
     {Takes::kProduct}, AddProduct, Register, nullptr},
    {"unregister", "withdraw a product (its values stay)", "unregister <product>", "zdrel unregister Beta",
     Reach::kReads, {Takes::kProduct}, AddProduct, Unregister, nullptr},
    {"set", "store a text (with --number a number, with --date A/B/C a date)",
     "set <product> <key> (<value> | --number <n> | --date <a/b/c>)",
     "zdrel set Alpha City Paris\nzdrel set --number 1234.5 Alpha Income", Reach::kMayCreate,
     {Takes::kProduct, Takes::kKeyOfProduct, Takes::kValue}, AddSetArguments, Set, nullptr},
    {"get", "a product's value, its time of writing and its writer", "get [--number] [--date] [--value] <product> <key>",
     "zdrel get Alpha City\nParis  (written 2026-12-23T06:30:27Z by Alpha)", Reach::kReads,
     {Takes::kProduct, Takes::kKeyOfProduct}, AddGetArguments, Get, PrintValue},
    {"newest", "the newest value of a key among enrolled products, its time of writing and its writer",
     "newest [--number] [--date] [--value] <key>",
     "zdrel newest City\nLisbon  (written 2026-12-24T09:12:00Z by Beta)", Reach::kReads, {Takes::kKey},
     AddNewestArguments, Newest, PrintValue},
    {"dump", "every product, key, decoded value and timestamp, in file order", "dump",
     "zdrel dump\n[Alpha] enrolled\n  City = Paris  (written 2026-12-23T06:30:27Z)", Reach::kReads, {}, AddNothing,
     Dump, PrintDumpPiece},
    {"check", "look for what does not mean what its writer meant; exit 1 when anything is found", "check",
     "zdrel check\nline 7: \"City\" has no \"=\" ...", Reach::kReads, {}, AddNothing, Check, PrintFindings},
    {"watch", "print the newest value of a key now and at each change, until Ctrl-C", "watch <key>",
     "zdrel watch City\nParis  (written 2026-12-23T06:30:27Z by Alpha)\nLisbon  (written 2026-12-24T09:12:00Z by Beta)",
     Reach::kReads, {Takes::kKey}, AddKey, Watch, nullptr},
    {"unset", "remove a product's value under a key", "unset <product> <key>", "zdrel unset Alpha City",
     Reach::kReads, {Takes::kProduct, Takes::kKeyOfProduct}, AddProductAndKey, Unset, nullptr},
    {"remove", "withdraw a product and drop its section with every value in it", "remove <product>",
     "zdrel remove Beta", Reach::kReads, {Takes::kProduct}, AddProduct, Remove, nullptr},
    {"copy", "write every value of one product under another, each with its time of writing", "copy <from> <to>",
     "zdrel copy Alpha Beta", Reach::kReads, {Takes::kProduct, Takes::kProduct}, AddCopyArguments, Copy, nullptr},
    {"load",
     "write back the products, values and timestamps of dump --json in one save, merged (--replace: restored exactly)",
     "load [--replace] (<file> | -)",
     "zdrel --json dump > saved.json\nzdrel load --replace saved.json", Reach::kMayCreate,
     {Takes::kFile}, AddLoadArguments, Load, nullptr},
    {"path", "the profile in use, whether it is there, and which option, variable or fallback chose it", "path",
     "zdrel path\n/home/ann/.config/zandurel.ini\nexists yes\nchosen by HOME", Reach::kLocates, {}, AddNothing, Path,
     PrintPath},
    {"__complete", "what may come next on a command line, for the bash completion", "__complete [<word>...]", "",
     Reach::kReads, {}, AddCompleteArguments, Complete, PrintOffer, true},
};
const size_t kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];

namespace {
const CommandRow* RowNamed(const std::string& name) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    if (name == kCommandTable[i].name) return &kCommandTable[i];
  }
  return nullptr;
}
}  // namespace

}  // namespace zdrel::tool
