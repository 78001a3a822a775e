// What the tool shows beyond the thirteen public functions: the key lists,
// an entry's raw text and decoded record, and the file's lines for check.
// All of it comes from the library's own reading code (zdrel32_internal),
// never from a second parser, so the tool sees the file as the library does.
#ifndef ZDREL_TOOLS_ZDREL_PROFILE_VIEW_H
#define ZDREL_TOOLS_ZDREL_PROFILE_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

namespace zdrel::tool {

// Points the library at a profile: a directory holding zandurel.ini, or a
// file of any name (one copied from a Windows machine, say), reached
// through a link named zandurel.ini in a private temporary directory, which
// is removed at exit. False, with a reason, when that cannot be done.
bool UseProfileDirectory(const std::string& directory, std::string* out_error);
bool UseProfileFile(const std::string& file, std::string* out_error);
// The profile file the library reaches, links followed; "" when none.
std::string ProfileFilePath();

// The key names of a section in file order, as the private-profile call
// lists them, however many; empty names left out.
std::vector<std::string> KeyNames(const std::string& section);
// The names in "Products", enrolled or withdrawn.
std::vector<std::string> ProductNames();
bool IsEnrolled(const std::string& product);

// One entry as stored, and what it says.
struct Entry {
  std::string raw;          // the entry's text, at most 255 characters as the library reads it
  bool scrambled = false;   // behind the "~~" marker
  bool decodes = false;     // it reads as a value (a plain entry always does)
  std::string value;        // the value, without its timestamp
  bool has_timestamp = false;
  uint32_t timestamp = 0;
};
Entry ReadEntry(const std::string& section, const std::string& key);

// The profile's text as the library parses it (decoded from a byte-order
// mark's encoding); false when the file cannot be read. A missing file is
// an empty text.
bool ReadProfileText(std::string* out_text);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_PROFILE_VIEW_H
