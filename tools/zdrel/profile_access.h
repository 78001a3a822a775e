// Where the profile lies, and what the tool shows beyond the values: its
// key lists and an entry's raw text and decoded record. All of it comes
// from the library's own code (zdrel32_internal), never from a second
// parser, so the tool sees the file as the library does.
#ifndef ZDREL_TOOLS_ZDREL_PROFILE_ACCESS_H
#define ZDREL_TOOLS_ZDREL_PROFILE_ACCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace zdrel::tool {

// The profile the options name (one of them at most is given; an empty one
// is refused before this), as an absolute path the library takes as it
// stands: a file of any name, a directory holding zandurel.ini, a Wine
// prefix whose Windows directory holds it, or else where the library
// looks. Sets request->profile, what chose it (the option, else the
// variable or the fallback by which the library found it), and whether
// the directory the user named can be used. The refusal when no place can
// be found.
std::optional<Result> LocateProfile(Location location, Request* request);
// Whether the user named the profile's directory: by an option, or by
// ZDREL_PROFILE_DIR. The places the library finds by itself
// ($XDG_CONFIG_HOME, ~/.config) are not named so.
bool DirectoryNamedByUser(const Request& request);

// The key names of a section in file order, however many; empty names left
// out.
std::vector<std::string> KeyNames(const std::string& profile, const std::string& section);
// The names in "Products", enrolled or withdrawn.
std::vector<std::string> ProductNames(const std::string& profile);

// One entry as stored, and what it says.
struct Entry {
  std::string raw;          // the entry's text, at most 255 characters as the library reads it
  bool scrambled = false;   // behind the "~~" marker
  bool decodes = false;     // it reads as a value (a plain entry always does)
  std::string value;        // the value, without its timestamp
  bool has_timestamp = false;
  uint32_t timestamp = 0;
};
Entry ReadEntry(const std::string& profile, const std::string& section, const std::string& key);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_PROFILE_ACCESS_H
