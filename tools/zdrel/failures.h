// Why a command failed, in words and for scripts: the errors the tool's
// own rules give, and those of the library's file layer (read from its
// record of the last failure), each with the file and the reason, as git
// names them ("cannot write FILE: Permission denied").
#ifndef ZDREL_TOOLS_ZDREL_FAILURES_H
#define ZDREL_TOOLS_ZDREL_FAILURES_H

#include <optional>
#include <string>

#include "commands.h"

namespace zdrel::tool {

// A result that is an error of the given status and kind.
Result Failed(int status, std::string kind, std::string message, std::string path = "", std::string reason = "");
Result UsageFailure(std::string message);

// The library's file layer noted a failure since it was last cleared
// (ForgetLibraryFailure): that failure as the tool tells it, with the
// file, the system's error or the rule, and, for a profile the environment
// placed, what placed it. nullopt when nothing was noted.
std::optional<Error> LibraryFailure(const Request& request);
void ForgetLibraryFailure();

// The profile's directory, which the user named, is not there (or is no
// directory; request.directory_problem says why): no command makes it.
Result NoDirectoryFailure(const Request& request);

// For an answer that depends on what the profile holds ("not enrolled"):
// that there is no profile at all where the tool looked, and what chose
// the place, when that is so; else "".
std::string WhereNothingIs(const Request& request);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_FAILURES_H
