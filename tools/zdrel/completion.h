// __complete, the command the bash completion asks, and its answer's form.
#ifndef ZDREL_TOOLS_ZDREL_COMPLETION_H
#define ZDREL_TOOLS_ZDREL_COMPLETION_H

#include <nlohmann/json.hpp>

#include "commands.h"

namespace zdrel::tool {

Result Complete(const Request& request);
// The answer as the completion reads it: the kind of the offer, then each
// word, every one ended by a zero byte (no shown name holds one).
void PrintOffer(const Request& request, const nlohmann::ordered_json& found);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_COMPLETION_H
