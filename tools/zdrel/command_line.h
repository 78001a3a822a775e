// The command line read against the command table: the tool's options and
// the one command given, with its arguments, registered with CLI11 from
// the rows; and the code page the options choose.
#ifndef ZDREL_TOOLS_ZDREL_COMMAND_LINE_H
#define ZDREL_TOOLS_ZDREL_COMMAND_LINE_H

#include <optional>

#include "commands.h"
#include "text_form.h"

namespace zdrel::tool {

// The flags the parser itself gives every command (help) and the tool
// (its version), as CLI11 names them.
inline constexpr const char* kHelpFlag = "-h,--help";
inline constexpr const char* kVersionFlag = "-V,--version";

// The command line read into *out_line: the row of the command given; or
// null when reading it ended the run (the help or the version printed, or
// a usage error delivered), with the exit status in *out_status.
const CommandRow* ParseCommandLine(int argc, char** argv, CommandLine* out_line, int* out_status);

// The code page the profile's text is in: --codepage, else ZDREL_CODEPAGE,
// else cp1252; none with --bytes. Selected into *code_page, which the
// request then points at; the refusal when it cannot be used.
std::optional<Result> ChooseCodePage(CommandLine* line, CodePage* code_page);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_COMMAND_LINE_H
