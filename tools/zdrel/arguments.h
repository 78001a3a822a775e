// What the commands share: names and values as typed, read back as the
// profile's bytes or refused with the reason, the profile's bytes shown as
// they are typed back, and the answers that name them.
#ifndef ZDREL_TOOLS_ZDREL_ARGUMENTS_H
#define ZDREL_TOOLS_ZDREL_ARGUMENTS_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "commands.h"

namespace zdrel::tool {

Result Found(nlohmann::ordered_json data);
Result Refused(std::string message);

// Bytes of the profile as the user reads and types them, bare or quoted.
std::string Shown(const Request& request, const std::string& bytes);
std::string Quoted(const Request& request, const std::string& bytes);
// A timestamp for the printer: the library reads a record without one as 0.
nlohmann::ordered_json Stamp(uint32_t timestamp);

// Text as typed, read back as the profile's bytes, or why it cannot be
// (what names it in the message: "value", "product").
bool ReadBytes(const Request& request, const std::string& typed, const char* what, std::string* out_bytes,
               Result* out_failure);
// A product or key name as typed, in the profile's bytes, or why the
// library refuses it.
bool ReadName(const Request& request, const std::string& typed, const char* what,
              const char* (*problem_of)(const char*), std::string* out_name, Result* out_failure);
bool ReadProduct(const Request& request, std::string* out_product, Result* out_failure);
bool ReadKey(const Request& request, std::string* out_key, Result* out_failure);

Result NotEnrolled(const Request& request, const std::string& product);
Result NoValue(const Request& request, const std::string& product, const std::string& key);
// A write the library refused for a reason it noted replaces this line
// with that reason (Run does, for every command).
Result NotWritten(const Request& request, const std::string& what);

// The name a product has in the profile, which may differ in case from
// the one typed: names compare without case, and the first spelling stays.
std::string StoredName(const Request& request, const std::string& product);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_ARGUMENTS_H
