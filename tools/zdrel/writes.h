// The commands that change the profile: register, unregister, set, unset,
// remove and copy.
#ifndef ZDREL_TOOLS_ZDREL_WRITES_H
#define ZDREL_TOOLS_ZDREL_WRITES_H

#include "commands.h"

namespace zdrel::tool {

Result Register(const Request& request);
Result Unregister(const Request& request);
Result Set(const Request& request);
Result Unset(const Request& request);
Result Remove(const Request& request);
Result Copy(const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_WRITES_H
