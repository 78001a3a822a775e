// dump, and load, which writes a dump --json back.
#ifndef ZDREL_TOOLS_ZDREL_DUMP_LOAD_H
#define ZDREL_TOOLS_ZDREL_DUMP_LOAD_H

#include <nlohmann/json.hpp>

#include "commands.h"

namespace zdrel::tool {

Result Dump(const Request& request);
// One piece of dump as text: a product's header, or one of its entries.
void PrintDumpPiece(const Request& request, const nlohmann::ordered_json& piece);
Result Load(const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_DUMP_LOAD_H
