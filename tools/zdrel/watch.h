// watch: the newest value of a key now and at each change, until Ctrl-C.
#ifndef ZDREL_TOOLS_ZDREL_WATCH_H
#define ZDREL_TOOLS_ZDREL_WATCH_H

#include "commands.h"

namespace zdrel::tool {

Result Watch(const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_WATCH_H
