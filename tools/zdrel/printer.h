// The one place where the tool's output leaves it: what a command found, as
// text for a person or with --json as JSON (one document; for watch, one
// line per change), timestamps as ISO 8601 UTC or with --raw as seconds;
// and every error line with the exit status that goes with it.
#ifndef ZDREL_TOOLS_ZDREL_PRINTER_H
#define ZDREL_TOOLS_ZDREL_PRINTER_H

#include <nlohmann/json.hpp>

#include "commands.h"

namespace zdrel::tool {

// Prints the result (or its error line, "zdrel: ..." on standard error) and
// returns the exit status.
int Deliver(const Request& request, const Result& result);
// One observation of watch: the newest value now, or null for none.
void PrintWatchEvent(const Request& request, const nlohmann::ordered_json& newest);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_PRINTER_H
