// The one place that renders what a command found: as text for a person, or
// with --json as JSON (one document; for watch, one line per change).
#ifndef ZDREL_TOOLS_ZDREL_PRINTER_H
#define ZDREL_TOOLS_ZDREL_PRINTER_H

#include <nlohmann/json.hpp>

#include "commands.h"

namespace zdrel::tool {

void Print(const Request& request, const nlohmann::ordered_json& found);
// One observation of watch: the newest value now, or null for none.
void PrintWatchEvent(const nlohmann::ordered_json& newest, const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_PRINTER_H
