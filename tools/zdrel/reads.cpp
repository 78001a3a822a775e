// The commands that read: the products, a product's value, the newest
// value of a key, and where the profile lies; each read inside one view of
// the profile, so that what it shows comes from one version of the file.
#include "reads.h"

#include <cstring>

#include "arguments.h"
#include "failures.h"
#include "platform.h"
#include "printer.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "profile_access.h"
#include "storedvalue/stored_value.h"
#include "values/values.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// The value forms asked for, under the view the caller holds.
void AddForms(const Request& request, const std::string& product, const std::string& key, json* found) {
  // The two forms treat failure differently: a value that does not read as a number leaves
  // "number" out, while one that does not read as a date gets a null "date", which the text form
  // shows as "none".
  const char* profile = request.library_name.c_str();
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
  // With value_only the result is the bare value, not an object; PrintValue tests the same flag to
  // know which of the two it was given.
  return request.value_only ? Found(found["value"]) : Found(found);
}

}  // namespace

std::optional<json> NewestNow(const Request& request, const std::string& key) {
  // Must stand before the first library call: the value, its timestamp and the added forms come
  // from separate reads, and a write between them could otherwise pair one version's value with
  // another's timestamp.
  const ProfileViewScope one_version;
  const char* profile = request.library_name.c_str();
  char text[kTextArea] = {};
  char product[kTextArea] = {};
  if (GetNewestString(key.c_str(), text, sizeof text, product, sizeof product, profile) != 1) return std::nullopt;
  uint32_t timestamp = 0;
  char again[kTextArea];
  // GetNewestString names the writer but gives no timestamp, so the entry is read a second time
  // under that product. Only the timestamp is used; the text in again is dropped.
  GetSpecificString(product, key.c_str(), again, sizeof again, &timestamp, profile);
  json found = {{"key", Shown(request, key)}, {"value", Shown(request, text)},
                {"product", Shown(request, product)}, {"timestamp", Stamp(timestamp)}};
  // The product and key go in as the library gave or takes them, not in the form Shown made for
  // output, because AddForms looks the entry up again.
  AddForms(request, product, key, &found);
  return found;
}

Result Products(const Request& request) {
  const ProfileViewScope one_version;
  json products = json::array();
  for (const std::string& name : ProductNames(request.library_name)) {
    // ProductNames lists withdrawn products too, so each one's state is asked separately, under
    // the same view as the list.
    products.push_back({{"product", Shown(request, name)}, {"enrolled", ProductIsRegistered(name.c_str(), request.library_name.c_str())}});
  }
  return Found(products);
}

Result Get(const Request& request) {
  Result failure;
  std::string product;
  std::string key;
  // The || stops at the first argument that fails, so failure holds that argument's refusal. Both
  // are read before the view is opened.
  if (!ReadProduct(request, &product, &failure) || !ReadKey(request, &key, &failure)) return failure;
  const ProfileViewScope one_version;
  char text[kTextArea] = {};
  uint32_t timestamp = 0;
  if (GetSpecificString(product.c_str(), key.c_str(), text, sizeof text, &timestamp, request.library_name.c_str()) != 1) {
    // The failed read does not say why, so enrolment is asked afterwards, still in the same view:
    // a product not enrolled gets its own error, and an enrolled one is reported as having no
    // value under this key.
    if (!ProductIsRegistered(product.c_str(), request.library_name.c_str())) return NotEnrolled(request, product);
    return NoValue(request, product, key);
  }
  json found = {{"product", Shown(request, StoredName(request, product))}, {"key", Shown(request, key)},
                {"value", Shown(request, text)}, {"timestamp", Stamp(timestamp)}};
  AddForms(request, product, key, &found);
  return ValueFound(request, found);
}

Result Newest(const Request& request) {
  Result failure;
  std::string key;
  if (!ReadKey(request, &key, &failure)) return failure;
  // No view is opened here, as NewestNow holds its own for all its reads; what it returns is a
  // finished copy that outlives that view.
  const std::optional<json> found = NewestNow(request, key);
  if (!found) {
    return Failed(kNotFoundOrRefused, "no-value", "no enrolled product has a value under " + Quoted(request, key));
  }
  return ValueFound(request, *found);
}

Result Path(const Request& request) {
  json found = {{"profile", request.profile}, {"exists", platform::Exists(request.profile)}};
  // Every other command refuses a directory the user named that cannot be
  // used; path says why.
  if (request.directory_problem != 0) {
    // directory_problem is an errno value, with 0 for none. It comes first, and the file itself is
    // examined only when the directory has no problem, so at most one of the two members is
    // present.
    found["directory_problem"] = std::strerror(request.directory_problem);
  } else if (const char* problem = platform::ProfileProblem(request.profile)) {
    found["problem"] = problem;
  }
  found["chosen_by"] = request.chosen_by;
  return Found(found);
}

std::string Enrolment(const json& found) { return found["enrolled"].get<bool>() ? "enrolled" : "withdrawn"; }

void PrintProducts(const Request&, const json& found) {
  // One line per product, the name and its state parted by a tab, as in "NAME", tab, "enrolled".
  // An empty list prints no line.
  for (const json& product : found) Line({Text(product["product"]), "\t", Enrolment(product)});
}

void PrintValue(const Request& request, const json& found) {
  // Must follow ValueFound's choice: ValueForm needs an object with "value" and "timestamp", and a
  // bare value has neither.
  Line({request.value_only ? Text(found) : ValueForm(found)});
}

void PrintPath(const Request&, const json& found) {
  Line({Text(found["profile"])});
  // Tested in the order in which Path sets them; "exists" is consulted only when neither problem
  // was recorded.
  if (found.contains("directory_problem")) {
    Line({"exists no, and its directory cannot be used: ", Text(found["directory_problem"])});
  } else if (found.contains("problem")) {
    Line({"exists yes, but cannot be read: ", Text(found["problem"])});
  } else {
    Line({"exists ", found["exists"].get<bool>() ? "yes" : "no"});
  }
  Line({"chosen by ", Text(found["chosen_by"])});
}

}  // namespace zdrel::tool
