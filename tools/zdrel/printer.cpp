/*
 * Turns results, errors and watch observations into output. Data goes through WithTimestamps first
 * and then out, either as JSON or through a text form; errors skip that step. DumpWriter builds
 * its JSON document piece by piece, so its two flags carry the position from call to call: Product
 * closes the object before it and opens the next, Entry adds to the open list, and Finish, which
 * must come last, closes what is left.
 */
#include "printer.h"

#include <cstdio>
#include <string>

#include "platform.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// "2026-12-23T06:30:27Z"; with raw the number of seconds.
json TimestampShown(const json& timestamp, bool raw) {
  // Null, a time not recorded, stays null in both forms; ValueForm tests for it.
  if (timestamp.is_null() || raw) return timestamp;
  return platform::UtcText(timestamp.get<uint32_t>());
}

// The data with every timestamp in the form asked for.
json WithTimestamps(const json& data, bool raw) {
  if (data.is_array()) {
    json shown = json::array();
    for (const json& part : data) shown.push_back(WithTimestamps(part, raw));
    return shown;
  }
  if (!data.is_object()) return data;
  json shown = json::object();
  for (const auto& [name, part] : data.items()) {
    // The member's name alone decides, at any depth: without raw, a "timestamp" must be null or a
    // number, since get<uint32_t>() throws on a string.
    shown[name] = name == "timestamp" ? TimestampShown(part, raw) : WithTimestamps(part, raw);
  }
  return shown;
}

// The error object of --json: every field always there, "" where it says
// nothing, so that a script reads them without asking first.
json ErrorObject(const Error& error) {
  return {{"error",
           {{"kind", error.kind},
            {"message", error.message},
            {"path", error.path},
            {"reason", error.reason},
            {"errno", error.errno_name}}}};
}

}  // namespace

// The parts are views, so strings built in the argument list live just long enough: until the
// call's full expression ends.
void Line(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
  std::fputc('\n', stdout);
}

std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "none";
  if (value.is_array()) {
    std::string joined;
    for (const json& part : value) {
      // The numbers [2026, 12, 23] become "2026/12/23".
      if (!joined.empty()) joined += '/';
      joined += Text(part);
    }
    return joined;
  }
  return value.dump();
}

std::string ValueForm(const json& found) {
  // Takes data already through WithTimestamps. "value" and "timestamp" must be present, as
  // operator[] on a const object adds no missing member; the others are asked for with contains.
  std::string form = Text(found["value"]) + "  (";
  if (found.contains("number")) form += "number " + Text(found["number"]) + ", ";
  if (found.contains("date")) form += "date " + Text(found["date"]) + ", ";
  form += found["timestamp"].is_null() ? "written at no recorded time" : "written " + Text(found["timestamp"]);
  if (found.contains("product")) form += " by " + Text(found["product"]);
  return form + ")";
}

// A JSON text laid out by dump(2), shifted right as it would stand nested.
static std::string Nested(const json& value, size_t depth) {
  const std::string indent(depth, ' ');
  std::string text = indent + value.dump(2);
  // dump escapes line breaks inside strings, so each '\n' found here belongs to the layout and no
  // value is altered.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    text.insert(at + 1, indent);
  }
  return text;
}

static void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void DumpWriter::Product(const json& product) {
  const json shown = WithTimestamps(product, request_.raw);
  if (!request_.json) {
    print_(request_, shown);
    return;
  }
  CloseProduct();
  Write(any_product_ ? ",\n  {\n" : "[\n  {\n");
  // Each member can end in a comma because "entries" always follows.
  for (const auto& [name, part] : shown.items()) Write("    " + json(name).dump() + ": " + part.dump() + ",\n");
  // No line break yet: with no entries, CloseProduct's "]" lands right behind, giving "[]".
  Write("    \"entries\": [");
  any_product_ = true;
  any_entry_ = false;
}

void DumpWriter::Entry(const json& entry) {
  const json shown = WithTimestamps(entry, request_.raw);
  if (!request_.json) {
    print_(request_, shown);
    return;
  }
  Write(any_entry_ ? ",\n" : "\n");
  // Six spaces: two for the product in the outer list, two for its members, two for the elements
  // of "entries".
  Write(Nested(shown, 6));
  any_entry_ = true;
}

void DumpWriter::CloseProduct() {
  if (!any_product_) return;
  Write(any_entry_ ? "\n    ]\n  }" : "]\n  }");
  any_entry_ = false;
}

void DumpWriter::Finish() {
  if (request_.json) {
    CloseProduct();
    // Without a product the opening "[" was never written, so the whole document is "[]".
    Write(any_product_ ? "\n]\n" : "[]\n");
  }
  std::fflush(stdout);
}

int Deliver(const Request& request, const CommandRow* row, const Result& result) {
  if (result.error) {
    if (request.json) {
      Line({ErrorObject(*result.error).dump(2)});
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "zdrel: %s\n", result.error->message.c_str());
    }
    return result.status;
  }
  const json shown = WithTimestamps(result.data, request.raw);
  if (request.json) {
    // Null data means nothing to show and prints nothing, while an empty list still prints "[]".
    if (!shown.is_null()) Line({shown.dump(2)});
  } else if (row != nullptr && row->print != nullptr && !shown.is_null()) {
    row->print(request, shown);
  }
  std::fflush(stdout);
  return result.status;
}

void PrintWatchEvent(const Request& request, const json& newest) {
  const json shown = WithTimestamps(newest, request.raw);
  if (request.json) {
    // dump() without an indent keeps each observation on one line; null is written as "null".
    Line({shown.dump()});
  } else if (shown.is_null()) {
    Line({"(no value)"});
  } else {
    Line({ValueForm(shown)});
  }
  // Flushed per observation, so that a reader behind a pipe sees it at once and not when the
  // buffer fills.
  std::fflush(stdout);
}

void PrintWatchError(const Request& request, const Error& error) {
  if (request.json) {
    Line({ErrorObject(error).dump()});
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "zdrel: %s\n", error.message.c_str());
  }
}

}  // namespace zdrel::tool
