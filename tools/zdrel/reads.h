// The commands that read: products, get, newest and path, and their text
// forms.
#ifndef ZDREL_TOOLS_ZDREL_READS_H
#define ZDREL_TOOLS_ZDREL_READS_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "commands.h"

namespace zdrel::tool {

Result Products(const Request& request);
Result Get(const Request& request);
Result Newest(const Request& request);
Result Path(const Request& request);

// The newest value of the key (in the profile's bytes) and its writer's
// timestamp, both from one version of the profile; nullopt for none.
std::optional<nlohmann::ordered_json> NewestNow(const Request& request, const std::string& key);

void PrintProducts(const Request& request, const nlohmann::ordered_json& found);
void PrintValue(const Request& request, const nlohmann::ordered_json& found);
void PrintPath(const Request& request, const nlohmann::ordered_json& found);
// "enrolled" or "withdrawn", as a product's line shows it.
std::string Enrolment(const nlohmann::ordered_json& found);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_READS_H
