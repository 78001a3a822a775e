#include "profile_access.h"

#include <cstring>
#include <filesystem>

#include "failures.h"
#include "platform.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "storedvalue/stored_value.h"

namespace zdrel::tool {
namespace {

namespace fs = std::filesystem;

// Where Windows under Wine keeps the profile: its Windows directory.
constexpr const char* kWineWindowsDirectory = "drive_c/windows";

std::vector<std::string> Names(const std::string& profile, const char* section) {
  std::vector<std::string> names;
  ProductList list;
  for (const char* name = FirstName(&list, section, profile.c_str()); name != nullptr; name = NextProduct(&list)) {
    names.emplace_back(name);
  }
  return names;
}

// The path the options name, before it is made absolute; false when none
// does, and the library's own place is to be used.
bool NamedPath(const Location& location, fs::path* out_path, std::string* out_chosen_by) {
  if (!location.file.empty()) {
    *out_path = location.file;
    *out_chosen_by = "--profile";
  } else if (!location.directory.empty()) {
    *out_path = fs::path(location.directory) / kProfileFileName;
    *out_chosen_by = "--profile-dir";
  } else if (!location.wine_prefix.empty()) {
    *out_path = fs::path(location.wine_prefix) / kWineWindowsDirectory / kProfileFileName;
    *out_chosen_by = "--wine-prefix";
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<Result> LocateProfile(Location location, Request* request) {
  if (location.wine_prefix_given && location.wine_prefix.empty()) {
    location.wine_prefix = platform::DefaultWinePrefix();
    if (location.wine_prefix.empty()) return UsageFailure("no Wine prefix: neither WINEPREFIX nor HOME is set");
  }
  request->named_by_option = !location.file.empty() || !location.directory.empty() || !location.wine_prefix.empty();
  fs::path path;
  if (!NamedPath(location, &path, &request->chosen_by)) {
    if (!platform::DefaultProfilePath(&request->profile, &request->chosen_by)) {
      return UsageFailure("no profile directory is known (set ZDREL_PROFILE_DIR or HOME)");
    }
  } else {
    std::error_code error;
    path = fs::absolute(path, error);
    if (error) return UsageFailure("the working directory cannot be found: " + std::string(std::strerror(error.value())));
    request->profile = path.string();
  }
  // A directory the user named, by an option or by ZDREL_PROFILE_DIR, is
  // made by no command, however deep the missing part: a mistyped name
  // would otherwise read as an empty profile, or take a write that no
  // product will ever look for. Only the library's own place (~/.config on
  // a new account) is made by a write, as the library makes it.
  request->library_name = platform::LibraryName(request->profile);
  if (DirectoryNamedByUser(*request)) request->directory_problem = platform::DirectoryProblem(request->profile);
  return std::nullopt;
}

bool DirectoryNamedByUser(const Request& request) {
  return request.named_by_option || request.chosen_by == platform::kDirectoryVariable;
}

std::vector<std::string> KeyNames(const std::string& profile, const std::string& section) {
  return Names(profile, section.c_str());
}

std::vector<std::string> ProductNames(const std::string& profile) { return Names(profile, kProductsSection); }

Entry ReadEntry(const std::string& profile, const std::string& section, const std::string& key) {
  Entry entry;
  char text[kTextArea] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", text, sizeof text, profile.c_str());
  entry.raw = text;
  entry.scrambled = entry.raw.compare(0, kStoredMarkerLength, kStoredMarker) == 0;
  char record[kTextArea];
  if (!UnwrapStoredValue(text, key.c_str(), record)) return entry;
  const SplitRecord split = SplitRecordText(record);
  entry.value.assign(record, split.value_length);
  entry.has_timestamp = split.has_timestamp;
  entry.timestamp = split.timestamp;
  // Unscrambled under the wrong key, a stored text gives control bytes and
  // no timestamp: such an entry does not decode under its key.
  entry.decodes = !entry.scrambled || split.has_timestamp;
  for (const char* c = record; *c != '\0' && entry.decodes; ++c) {
    if (static_cast<unsigned char>(*c) < 32) entry.decodes = false;
  }
  return entry;
}

}  // namespace zdrel::tool
