// dump and load side by side: the JSON shape dump writes is the shape load
// reads back, field for field, so that a dump restores what it showed.
#include "dump_load.h"

#include <cstring>

#include "arguments.h"
#include "common/ascii.h"
#include "failures.h"
#include "platform.h"
#include "printer.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/text_encoding.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "profile_access.h"
#include "reads.h"
#include "storedvalue/stored_value.h"
#include "values/values.h"

namespace zdrel::tool {
using json = nlohmann::ordered_json;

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

Result Dump(const Request& request) {
  const ProfileViewScope one_version;
  ProductList products;
  const char* product = FirstName(&products, kProductsSection, request.library_name.c_str());
  // A profile that could not be read lists nothing, and must not look empty.
  if (std::optional<Error> failure = LibraryFailure(request)) return {kNotFoundOrRefused, failure, nullptr};
  DumpWriter out(request, PrintDumpPiece);
  for (; product != nullptr; product = NextProduct(&products)) {
    out.Product({{"product", Shown(request, product)},
                 {"enrolled", ProductIsRegistered(product, request.library_name.c_str())}});
    ProductList keys;
    for (const char* key = FirstName(&keys, product, request.library_name.c_str()); key != nullptr;
         key = NextProduct(&keys)) {
      const Entry entry = ReadEntry(request.library_name, product, key);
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

namespace {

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
  // Only the text dump writes for a time is taken, so that no impossible
  // time (February 31, a 60th second) is stored as another.
  const std::string text = shown.get<std::string>();
  int64_t seconds = 0;
  if (!platform::UtcSeconds(text, &seconds) || seconds <= 0 || seconds > UINT32_MAX) return false;
  if (platform::UtcText(seconds) != text) return false;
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

// The checks of one field: false, with the field that is wrong, when it
// is wrong.
class DocumentCheck {
 public:
  DocumentCheck(const Request& request, Result* out_failure) : request_(request), out_failure_(out_failure) {}
  bool Wrong(const std::string& field, const std::string& why) const {
    *out_failure_ = Failed(kNotFoundOrRefused, "bad-document", "load: " + field + ": " + why + "; nothing was loaded",
                           request_.file, field);
    return false;
  }
  // A field that must be there and a text.
  bool Text(const json& object, const std::string& at, const char* name) const {
    return object.contains(name) && object[name].is_string() ? true : Wrong(at + "." + name, "not a text");
  }
  bool Boolean(const json& object, const std::string& at, const char* name) const {
    return object.contains(name) && object[name].is_boolean() ? true : Wrong(at + "." + name, "not true or false");
  }
  // A name or a text, as the profile's bytes.
  bool Name(const json& shown, const std::string& field, const char* what, const char* (*problem_of)(const char*),
            std::string* out_name) const {
    Result failure;
    if (ReadName(request_, shown.get<std::string>(), what, problem_of, out_name, &failure)) return true;
    return Wrong(field, failure.error->message);
  }
  bool Bytes(const json& shown, const std::string& field, const char* what, std::string* out_bytes) const {
    Result failure;
    if (ReadBytes(request_, shown.get<std::string>(), what, out_bytes, &failure)) return true;
    return Wrong(field, failure.error->message);
  }

 private:
  const Request& request_;
  Result* out_failure_;
};

// A decoded value with its timestamp, as the library stores it: a record
// without a timestamp is a plain entry; one with it is scrambled.
bool StoredEntryText(const DocumentCheck& check, const json& entry, const std::string& field, const std::string& key,
                     std::string* text) {
  uint32_t timestamp = 0;
  if (!entry.contains("timestamp") || !ReadTimestamp(entry["timestamp"], &timestamp)) {
    return check.Wrong(field + ".timestamp", "not null, a number of seconds from 1 to 4294967295 or an ISO 8601 UTC time");
  }
  if (const char* problem = ValueTextProblem(text->c_str())) return check.Wrong(field + ".value", problem);
  if (timestamp == 0) return true;
  char record[kTextArea];
  char stored[kTextArea];
  if (!RecordText(text->c_str(), timestamp, record) || !WrapStoredValue(record, key.c_str(), stored)) {
    return check.Wrong(field + ".value", "too long to be stored with its timestamp");
  }
  *text = stored;
  return true;
}

// One entry of a product in the document, as the key and the entry's text.
bool ReadDumpEntry(const DocumentCheck& check, const json& entry, const std::string& field, LoadedProduct* product) {
  if (!entry.is_object()) return check.Wrong(field, "not an object");
  if (!check.Text(entry, field, "key") || !check.Boolean(entry, field, "decodes")) return false;
  std::string key;
  if (!check.Name(entry["key"], field + ".key", "key", KeyNameProblem, &key)) return false;
  const bool decodes = entry["decodes"].get<bool>();
  const char* text_field = decodes ? "value" : "raw";
  std::string text;
  if (!check.Text(entry, field, text_field) || !check.Bytes(entry[text_field], field + "." + text_field, text_field, &text)) {
    return false;
  }
  if (decodes && !StoredEntryText(check, entry, field, key, &text)) return false;
  text = AsReadBack(std::move(text));
  if (text.size() > kMaxEntryText || !ini_text::IsWritableValue(text)) {
    return check.Wrong(field + "." + text_field, "not an entry text the profile can hold");
  }
  product->entries.emplace_back(std::move(key), std::move(text));
  return true;
}

// The document of dump --json, checked whole before anything is written:
// false with the field that is wrong.
bool ReadDump(const Request& request, const json& document, std::vector<LoadedProduct>* out_products,
              Result* out_failure) {
  const DocumentCheck check(request, out_failure);
  if (!document.is_array()) return check.Wrong("the document", "not a list of products as dump --json writes");
  for (size_t p = 0; p < document.size(); ++p) {
    const json& shown = document[p];
    const std::string at = "[" + std::to_string(p) + "]";
    if (!shown.is_object()) return check.Wrong(at, "not an object");
    if (!check.Text(shown, at, "product") || !check.Boolean(shown, at, "enrolled")) return false;
    if (!shown.contains("entries") || !shown["entries"].is_array()) return check.Wrong(at + ".entries", "not a list");
    LoadedProduct product;
    if (!check.Name(shown["product"], at + ".product", "product", ProductNameProblem, &product.name)) return false;
    product.enrolled = shown["enrolled"].get<bool>();
    const json& entries = shown["entries"];
    for (size_t e = 0; e < entries.size(); ++e) {
      if (!ReadDumpEntry(check, entries[e], at + ".entries[" + std::to_string(e) + "]", &product)) return false;
    }
    out_products->push_back(std::move(product));
  }
  return true;
}

// The document read whole, with a bound: a document larger than the
// largest profile it could restore is refused, and a FIFO or a device named
// as the file is refused at once rather than waited for or read forever.
bool ReadDocument(const Request& request, std::string* out_content, Result* out_failure) {
  const platform::FileRead read = platform::ReadWholeFile(request.file, platform::MaxProfileSize(), out_content);
  const auto refused = [&](const std::string& what, const std::string& reason) {
    *out_failure = Failed(kNotFoundOrRefused, "bad-document", "load: " + request.file + what + "; nothing was loaded",
                          request.file, reason);
    return false;
  };
  switch (read.outcome) {
    case platform::FileRead::Outcome::kRead:
      return true;
    case platform::FileRead::Outcome::kSystemError:
      *out_failure = Failed(kNotFoundOrRefused, "system", "load: cannot read " + request.file + ": " +
                            std::strerror(read.error), request.file, std::strerror(read.error));
      out_failure->error->errno_name = platform::ErrorName(read.error);
      return false;
    case platform::FileRead::Outcome::kNotRegular:
      return refused(" is no regular file", "no regular file");
    case platform::FileRead::Outcome::kTooLarge:
      break;
  }
  return refused(" is larger than the 64 MiB a profile may hold", "larger than 64 MiB");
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

}  // namespace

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
  const bool saved = platform::EditProfile(
      request.library_name.c_str(), [&](text_encoding::Encoding encoding, std::string* text) {
        *text = LoadedText(request, products, encoding, *text);
        return true;
      });
  if (!saved) return NotWritten(request, "load: nothing was loaded");
  return Found({{"products", products.size()}});
}

}  // namespace zdrel::tool
