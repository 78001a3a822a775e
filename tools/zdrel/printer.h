// The one place where the tool's output leaves it: what a command found, as
// text for a person (the command row's own text form) or with --json as
// JSON (one document; for watch, one line per change), timestamps as
// ISO 8601 UTC or with --raw as seconds; and every error, as one line on
// standard error or with --json as an error object, with the exit status
// that goes with it.
#ifndef ZDREL_TOOLS_ZDREL_PRINTER_H
#define ZDREL_TOOLS_ZDREL_PRINTER_H

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

#include "commands.h"

namespace zdrel::tool {

// Prints the result (or its error) and returns the exit status. row is
// null before a command was chosen.
int Deliver(const Request& request, const CommandRow* row, const Result& result);
// One observation of watch: the newest value now, or null for none; or an
// error, when the profile could not be read.
void PrintWatchEvent(const Request& request, const nlohmann::ordered_json& newest);
void PrintWatchError(const Request& request, const Error& error);

// dump's side of the printer, which streams: each product and each of its
// entries leaves as soon as it is read. As text, each goes through the
// row's text form (print); as JSON, the pieces make the one document that
// the whole list would, laid out alike.
class DumpWriter {
 public:
  using Print = void (*)(const Request& request, const nlohmann::ordered_json& shown);
  DumpWriter(const Request& request, Print print) : request_(request), print_(print) {}
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  void Product(const nlohmann::ordered_json& product);  // without its entries
  void Entry(const nlohmann::ordered_json& entry);
  void Finish();

 private:
  void CloseProduct();
  const Request& request_;
  Print print_;
  bool any_product_ = false;
  bool any_entry_ = false;
};

// The pieces the text forms are made of.
// One line from its parts, written as they are.
void Line(std::initializer_list<std::string_view> parts);
// A shown datum as text: a string as it is, null as "none", a date's
// numbers joined by "/".
std::string Text(const nlohmann::ordered_json& value);
// The one form of a value with its time of writing and its writer, the
// same in every command: VALUE  (written TIME by PRODUCT), with the value's
// other forms asked for before "written"; without a product (dump lists
// under its product) no "by".
std::string ValueForm(const nlohmann::ordered_json& found);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_PRINTER_H
