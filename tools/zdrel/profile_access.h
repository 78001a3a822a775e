// What the tool shows beyond the values: where the profile lies, its key
// lists, an entry's raw text and decoded record, and the file's text for
// check. All of it comes from the library's own code (zdrel32_internal),
// never from a second parser, so the tool sees the file as the library does.
#ifndef ZDREL_TOOLS_ZDREL_PROFILE_ACCESS_H
#define ZDREL_TOOLS_ZDREL_PROFILE_ACCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace zdrel::tool {

// Where the options say the profile lies, as an absolute path the library
// takes as it stands (one of them at most is given; an empty one is refused
// before this): a file of any name, a directory holding zandurel.ini, a
// Wine prefix whose Windows directory holds it, or else where the library
// looks. False, with a reason, when no place can be found. out_chosen_by
// names what chose the place: the option, else the variable or the
// fallback by which the library found it.
struct Location {
  std::string file;
  std::string directory;
  std::string wine_prefix;  // "" for none; the default prefix is resolved before
};
bool ProfilePathFor(const Location& location, std::string* out_path, std::string* out_chosen_by,
                    std::string* out_error);
// Whether the user named the profile's directory: by an option, or by
// ZDREL_PROFILE_DIR. The places the library finds by itself
// ($XDG_CONFIG_HOME, ~/.config) are not named so.
bool DirectoryNamedByUser(const Request& request);
// 0 when the profile's directory is there, else why not (ENOENT, ENOTDIR,
// EACCES on the way, ...).
int DirectoryProblem(const std::string& path);

// The prefix --wine-prefix means without a value: $WINEPREFIX, else ~/.wine.
std::string DefaultWinePrefix();

// Null when the profile can be read (or is missing, which reads as empty),
// else why it cannot: a FIFO, a directory or a link to nothing at its name
// would read as an empty profile, and a write would leave a lock file
// beside it or make directories for the link's target. Links are followed
// as the library follows them, and the file is opened, without blocking,
// to see that what is there is still a regular file.
const char* ProfileProblem(const std::string& path);
// The problem told when the system refused to open the profile; errno
// then holds its reason.
inline constexpr const char* kCannotOpen = "it cannot be opened for reading";

// Null when writers on every machine that shares the profile exclude each
// other, else why they cannot: the file system under the profile (or under
// its directory, where there is none yet) keeps its locks on each machine,
// and the library refuses to write there.
const char* SharingProblem(const std::string& path);

// Whether there is anything at the profile's name (a link counts as what it
// leads to; ProfileProblem has refused a link to nothing before).
bool ProfileExists(const std::string& path);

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

// The profile's text as the library parses it (decoded from a byte-order
// mark's encoding); false when the file cannot be read. A missing file is
// an empty text.
bool ReadProfileText(const std::string& profile, std::string* out_text);

}  // namespace zdrel::tool

#endif  // ZDREL_TOOLS_ZDREL_PROFILE_ACCESS_H
