#include "printer.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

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

// The lines every value shows: the value, then its other forms and its
// time of writing.
void PrintValue(const json& found) {
  std::cout << Text(found["value"]) << "\n";
  if (found.contains("number")) std::cout << "number " << Text(found["number"]) << "\n";
  if (found.contains("date")) std::cout << "date " << Text(found["date"]) << "\n";
  std::cout << "written " << Text(found["timestamp"]) << "\n";
}

void PrintText(Command command, const json& found) {
  switch (command) {
    case Command::kProducts:
      for (const json& product : found) {
        std::cout << Text(product["product"]) << "\t" << (product["enrolled"].get<bool>() ? "enrolled" : "withdrawn")
                  << "\n";
      }
      return;
    case Command::kRegister:
    case Command::kUnregister:
      std::cout << Text(found["product"]) << (found["enrolled"].get<bool>() ? " enrolled" : " withdrawn") << "\n";
      return;
    case Command::kSet:
      return;  // as git config: a write that worked says nothing
    case Command::kGet:
      PrintValue(found);
      return;
    case Command::kNewest:
      PrintValue(found);
      std::cout << "product " << Text(found["product"]) << "\n";
      return;
    case Command::kDump:
      for (const json& product : found) {
        std::cout << "[" << Text(product["product"]) << "] "
                  << (product["enrolled"].get<bool>() ? "enrolled" : "withdrawn") << "\n";
        for (const json& entry : product["entries"]) {
          if (entry["decodes"].get<bool>()) {
            std::cout << "  " << Text(entry["key"]) << " = " << Text(entry["value"]) << "  (written "
                      << Text(entry["timestamp"]) << ")\n";
          } else {
            std::cout << "  " << Text(entry["key"]) << " does not decode: " << Text(entry["raw"]) << "\n";
          }
        }
      }
      return;
    case Command::kCheck:
      if (found.empty()) std::cout << "no problems found\n";
      for (const json& finding : found) {
        const size_t line = finding["line"].get<size_t>();
        std::cout << (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) << Text(finding["message"])
                  << "\n";
      }
      return;
    case Command::kWatch:
    case Command::kNone:
      return;
  }
}

}  // namespace

void Print(const Request& request, const json& found) {
  if (request.json) {
    std::cout << found.dump(2) << "\n";
  } else {
    PrintText(request.command, found);
  }
  std::cout.flush();
}

void PrintWatchEvent(const json& newest, const Request& request) {
  if (request.json) {
    std::cout << newest.dump() << "\n";
  } else if (newest.is_null()) {
    std::cout << "(no value)\n";
  } else {
    std::cout << Text(newest["value"]) << " from " << Text(newest["product"]) << " (written "
              << Text(newest["timestamp"]) << ")\n";
  }
  std::cout.flush();
}

}  // namespace zdrel::tool
