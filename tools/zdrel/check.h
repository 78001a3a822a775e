// The profile doctor: what in a profile does not mean what its writer
// probably meant, or what the library would not write.
#ifndef ZDREL_TOOLS_ZDREL_CHECK_H
#define ZDREL_TOOLS_ZDREL_CHECK_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands.h"

namespace zdrel::tool {

struct Finding {
  size_t line = 0;     // 1-based; 0 when it concerns no one line
  std::string kind;    // a short name, for --json and for scripts
  std::string message;
};

// The findings in the profile's text, in file order; profile names the file
// the text was read from, whose entries are decoded as the library reads them.
// In a profile of a single-byte code page, a value that reads as UTF-8 is
// found too: it was stored as typed on a UTF-8 terminal, and every product
// reads two or three characters for each one beyond ASCII.
std::vector<Finding> CheckProfile(const std::string& text, const std::string& profile, bool single_byte_code_page);

// The check command: the findings in the profile the request names, and
// whether its file system lets writers on two machines exclude each other;
// status 1 when anything is found.
Result Check(const Request& request);
void PrintFindings(const Request& request, const nlohmann::ordered_json& found);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_CHECK_H
