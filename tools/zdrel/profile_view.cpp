/*
 * Chooses the profile for the whole process and reads it back through the library's own calls. The
 * choice travels only through an environment variable, so UseProfileDirectory or UseProfileFile
 * has to run before the readers, which take no path and ask for kProfileFileName. ReadEntry takes
 * one entry's text through unwrapping and splitting, then judges whether the result reads as a
 * value.
 */
#include "profile_view.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "privateprofile/profile_file.h"
#include "privateprofile/profile_location.h"
#include "privateprofile/text_encoding.h"
#include "profile/private_profile.h"
#include "profile/registry.h"
#include "storedvalue/stored_value.h"

namespace zdrel::tool {
namespace {

namespace fs = std::filesystem;

std::string g_link_directory;  // the temporary directory of UseProfileFile

void RemoveLinkDirectory() {
  std::error_code ignored;
  // remove_all deletes the link itself and does not follow it, so the user's profile stays.
  if (!g_link_directory.empty()) fs::remove_all(g_link_directory, ignored);
}

}  // namespace

bool UseProfileDirectory(const std::string& directory, std::string* out_error) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    *out_error = "no such directory: " + directory;
    return false;
  }
  // The path is made absolute so that a later change of working directory does not move it; the 1
  // replaces a value already in the environment.
  setenv(profile_location::kDirectoryVariable, fs::absolute(directory).c_str(), 1);
  return true;
}

bool UseProfileFile(const std::string& file, std::string* out_error) {
  std::error_code error;
  // Absolute because a relative link target would be resolved from the temporary directory. Only
  // the parent is checked, so the file itself need not exist yet.
  const fs::path path = fs::absolute(file, error);
  if (error || !fs::is_directory(path.parent_path(), error)) {
    *out_error = "no such directory for " + file;
    return false;
  }
  if (path.filename() == kProfileFileName) return UseProfileDirectory(path.parent_path(), out_error);
  char pattern[] = "/tmp/zdrel-profile-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *out_error = std::string("cannot make a temporary directory: ") + std::strerror(errno);
    return false;
  }
  g_link_directory = pattern;
  // Registered before the link is made, so the directory is also removed when create_symlink
  // fails.
  std::atexit(RemoveLinkDirectory);
  fs::create_symlink(path, g_link_directory + "/" + kProfileFileName, error);
  if (error) {
    *out_error = "cannot link to " + file + ": " + error.message();
    return false;
  }
  setenv(profile_location::kDirectoryVariable, g_link_directory.c_str(), 1);
  return true;
}

std::string ProfileFilePath() {
  std::string path;
  if (!profile_location::ProfilePath(kProfileFileName, &path)) return std::string();
  std::error_code error;
  // Resolving the link shows the user's own file instead of the temporary one; the weak form also
  // accepts a file that does not exist yet.
  const fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

std::vector<std::string> KeyNames(const std::string& section) {
  std::vector<char> list;
  uint32_t used = 0;
  // Read again with twice the room while the call says the list was cut.
  for (size_t size = 4096;; size *= 2) {
    list.assign(size, '\0');
    used = GetPrivateProfileStringA(section.c_str(), nullptr, "", list.data(), static_cast<uint32_t>(size),
                                    kProfileFileName);
    // A cut list is reported as size - 2: with 4096 bytes, 4094 + 2 is not below 4096, so the next
    // round takes 8192.
    if (used + 2 < size) break;
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < used;) {
    const std::string name(list.data() + at);
    if (!name.empty()) names.push_back(name);
    // An empty name still advances by its zero byte, so the loop always ends.
    at += name.size() + 1;
  }
  return names;
}

std::vector<std::string> ProductNames() {
  std::vector<std::string> names;
  ProductList list;
  for (const char* name = FirstProduct(&list); name != nullptr; name = NextProduct(&list)) {
    names.emplace_back(name);
  }
  return names;
}

bool IsEnrolled(const std::string& product) { return ProductIsRegistered(product.c_str()); }

Entry ReadEntry(const std::string& section, const std::string& key) {
  Entry entry;
  char text[kStoredTextArea] = {};
  // A missing key yields the empty default, so it looks the same as an empty entry.
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", text, sizeof text, kProfileFileName);
  entry.raw = text;
  entry.scrambled = entry.raw.compare(0, kStoredMarkerLength, kStoredMarker) == 0;
  char record[kStoredTextArea];
  if (!UnwrapStoredValue(text, key.c_str(), record)) return entry;
  const SplitRecord split = SplitRecordText(record);
  entry.value.assign(record, split.value_length);
  entry.has_timestamp = split.has_timestamp;
  entry.timestamp = split.timestamp;
  // Unscrambled under the wrong key, a stored text gives control bytes and
  // no timestamp: such an entry does not decode under its key.
  entry.decodes = !entry.scrambled || split.has_timestamp;
  // The whole record is tested, timestamp part included. The cast keeps bytes from 0x80 up from
  // counting as negative. value and timestamp stay filled in when decodes turns false.
  for (const char* c = record; *c != '\0' && entry.decodes; ++c) {
    if (static_cast<unsigned char>(*c) < 32) entry.decodes = false;
  }
  return entry;
}

bool ReadProfileText(std::string* out_text) {
  std::string path;
  std::string bytes;
  if (!profile_location::ProfilePath(kProfileFileName, &path) || !profile_file::ReadProfile(path, &bytes)) {
    return false;
  }
  *out_text = encoding::Decode(bytes).text;
  return true;
}

}  // namespace zdrel::tool
