#include "printer.h"

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

// "2026-12-23T06:30:27Z"; with raw the number of seconds.
json TimestampShown(const json& timestamp, bool raw) {
  if (timestamp.is_null() || raw) return timestamp;
  const std::time_t seconds = timestamp.get<uint32_t>();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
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
    shown[name] = name == "timestamp" ? TimestampShown(part, raw) : WithTimestamps(part, raw);
  }
  return shown;
}

std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "none";
  if (value.is_array()) {
    std::string joined;
    for (const json& part : value) {
      if (!joined.empty()) joined += '/';
      joined += Text(part);
    }
    return joined;
  }
  return value.dump();
}

// One line of output from its parts, written as they are.
void Line(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
  std::fputc('\n', stdout);
}

std::string Enrolment(const json& found) { return found["enrolled"].get<bool>() ? "enrolled" : "withdrawn"; }

// The lines every value shows: the value, then its other forms and its
// time of writing.
void PrintValue(const json& found) {
  Line({Text(found["value"])});
  if (found.contains("number")) Line({"number ", Text(found["number"])});
  if (found.contains("date")) Line({"date ", Text(found["date"])});
  Line({"written ", Text(found["timestamp"])});
}

void PrintText(Layout layout, const json& found) {
  switch (layout) {
    case Layout::kNothing:
      return;  // as git config: a write that worked says nothing
    case Layout::kEnrolment:
      Line({Text(found["product"]), " ", Enrolment(found)});
      return;
    case Layout::kProducts:
      for (const json& product : found) Line({Text(product["product"]), "\t", Enrolment(product)});
      return;
    case Layout::kValue:
      PrintValue(found);
      return;
    case Layout::kNewest:
      PrintValue(found);
      Line({"product ", Text(found["product"])});
      return;
    case Layout::kDump:
      for (const json& product : found) {
        Line({"[", Text(product["product"]), "] ", Enrolment(product)});
        for (const json& entry : product["entries"]) {
          if (entry["decodes"].get<bool>()) {
            Line({"  ", Text(entry["key"]), " = ", Text(entry["value"]), "  (written ", Text(entry["timestamp"]), ")"});
          } else {
            Line({"  ", Text(entry["key"]), " does not decode: ", Text(entry["raw"])});
          }
        }
      }
      return;
    case Layout::kValueOnly:
      Line({Text(found)});
      return;
    case Layout::kRemoved:
      Line({Text(found["product"]), " removed"});
      return;
    case Layout::kPath:
      Line({Text(found["profile"])});
      if (found.contains("problem")) {
        Line({"exists yes, but cannot be read: ", Text(found["problem"])});
      } else {
        Line({"exists ", found["exists"].get<bool>() ? "yes" : "no"});
      }
      Line({"chosen by ", Text(found["chosen_by"])});
      return;
    case Layout::kFindings:
      if (found.empty()) Line({"no problems found"});
      for (const json& finding : found) {
        const size_t line = finding["line"].get<size_t>();
        const std::string where = line > 0 ? "line " + std::to_string(line) + ": " : std::string();
        Line({where, Text(finding["message"])});
      }
      return;
  }
}

}  // namespace

int Deliver(const Request& request, const Result& result) {
  if (!result.error.empty()) {
    std::fprintf(stderr, "zdrel: %s\n", result.error.c_str());
    return result.status;
  }
  const json shown = WithTimestamps(result.data, request.raw);
  if (request.json) {
    if (!shown.is_null()) Line({shown.dump(2)});
  } else {
    PrintText(result.layout, shown);
  }
  std::fflush(stdout);
  return result.status;
}

void PrintWatchEvent(const Request& request, const json& newest) {
  const json shown = WithTimestamps(newest, request.raw);
  if (request.json) {
    Line({shown.dump()});
  } else if (shown.is_null()) {
    Line({"(no value)"});
  } else {
    Line({Text(shown["value"]), " from ", Text(shown["product"]), " (written ", Text(shown["timestamp"]), ")"});
  }
  std::fflush(stdout);
}

}  // namespace zdrel::tool
