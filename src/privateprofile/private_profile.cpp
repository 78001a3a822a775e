// The private-profile calls for platforms without Windows' own, with the
// Windows names, argument lists and results. Like the platform calls they
// stand in for, they never throw: any failure (allocation included) is
// reported through the result.
#include "profile/private_profile.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/profile_file.h"

namespace {

std::optional<std::string> ReadFileNamed(const char* file_name) {
  std::string path;
  std::string content;
  if (!zdrel::profile_file::ProfilePath(file_name, &path)) return std::nullopt;
  if (!zdrel::profile_file::ReadProfile(path, &content)) return std::nullopt;
  return content;
}

// Copies text as at most out_size - 1 bytes and a zero byte; the count copied.
uint32_t CopyText(std::string_view text, char* out_text, uint32_t out_size) {
  const size_t count = text.size() < out_size - 1 ? text.size() : out_size - 1;
  std::memcpy(out_text, text.data(), count);
  out_text[count] = '\0';
  return static_cast<uint32_t>(count);
}

// Names as zero-terminated strings closed by one more zero byte. A name that
// does not fit whole is left out, with every name after it, so that a reader
// never takes a cut name for a real one. A name with a zero byte inside (a
// damaged file) could not be told from two names and is skipped.
uint32_t CopyKeyList(std::string_view content, const char* section, char* out_list,
                     uint32_t out_size) {
  if (out_size < 2) {
    out_list[0] = '\0';
    return 0;
  }
  size_t used = 0;
  bool full = false;
  zdrel::ini::ForEachKey(content, section, [&](std::string_view name) {
    if (full || name.find('\0') != std::string_view::npos) return;
    if (used + name.size() + 2 > out_size) {
      full = true;
      return;
    }
    std::memcpy(out_list + used, name.data(), name.size());
    used += name.size();
    out_list[used++] = '\0';
  });
  out_list[used] = '\0';
  if (used == 0) out_list[1] = '\0';
  return static_cast<uint32_t>(used);
}

// Leading blanks, an optional sign and decimal digits; anything else reads
// 0. Values beyond an int saturate rather than wrap, so that no long number
// can read as a small one (such as the 1 that marks an enrolled product).
int ParseProfileInt(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && zdrel::IsBlank(text[pos])) ++pos;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  long long magnitude = 0;
  for (; pos < text.size() && zdrel::IsDigit(text[pos]); ++pos) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-magnitude);
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_text,
                                  char* out_text, uint32_t out_size, const char* file_name) {
  if (out_text == nullptr || out_size == 0) return 0;
  try {
    out_text[0] = '\0';
    if (section == nullptr) return 0;
    const std::optional<std::string> content = ReadFileNamed(file_name);
    const std::string_view text = content ? std::string_view(*content) : std::string_view();
    if (key == nullptr) return CopyKeyList(text, section, out_text, out_size);
    const std::optional<std::string_view> value = zdrel::ini::FindValue(text, section, key);
    if (value) return CopyText(*value, out_text, out_size);
    return CopyText(default_text != nullptr ? default_text : "", out_text, out_size);
  } catch (...) {
    out_text[0] = '\0';
    return 0;
  }
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* file_name) {
  // Deleting entries or sections (a null key or value) is never needed here.
  if (section == nullptr || key == nullptr || value == nullptr) return 0;
  if (!zdrel::ini::IsWritableSection(section) || !zdrel::ini::IsWritableKey(key) ||
      !zdrel::ini::IsWritableValue(value)) {
    return 0;
  }
  try {
    std::string path;
    if (!zdrel::profile_file::ProfilePath(file_name, &path)) return 0;
    return zdrel::profile_file::UpdateProfile(
        path, [&](std::string_view old_content, std::string* out_new_content) {
          *out_new_content = zdrel::ini::WithEntry(old_content, section, key, value);
          return true;
        });
  } catch (...) {
    return 0;
  }
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int default_value,
                                   const char* file_name) {
  if (section == nullptr || key == nullptr) return static_cast<unsigned int>(default_value);
  try {
    const std::optional<std::string> content = ReadFileNamed(file_name);
    if (!content) return static_cast<unsigned int>(default_value);
    const std::optional<std::string_view> value = zdrel::ini::FindValue(*content, section, key);
    if (!value) return static_cast<unsigned int>(default_value);
    return static_cast<unsigned int>(ParseProfileInt(*value));
  } catch (...) {
    return static_cast<unsigned int>(default_value);
  }
}
