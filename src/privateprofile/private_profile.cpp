// The private-profile calls for platforms without Windows' own, with the
// Windows names, argument lists and results. Like the platform calls they
// stand in for, they never throw: any failure (allocation included) is
// reported through the result.
#include "profile/private_profile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/profile_edit.h"
#include "privateprofile/profile_snapshot.h"
#include "privateprofile/text_encoding.h"

namespace {

using zdrel::profile_snapshot::Snapshot;

// The value of section/key in the caller's code page, or nullopt. A value
// of an ANSI profile is the file's own bytes; one of a marked profile is
// converted into converted.
std::optional<std::string_view> FindAnsiValue(const Snapshot& snapshot, std::string_view section,
                                              std::string_view key, std::string* converted) {
  using zdrel::text_encoding::FromAnsi;
  const zdrel::text_encoding::Encoding encoding = snapshot.profile.encoding;
  if (encoding == zdrel::text_encoding::Encoding::kAnsi) return snapshot.FindValue(section, key);
  const std::optional<std::string_view> value = snapshot.FindValue(FromAnsi(encoding, section), FromAnsi(encoding, key));
  if (!value) return std::nullopt;
  *converted = zdrel::text_encoding::ToAnsi(encoding, *value);
  return std::string_view(*converted);
}

// Copies text as at most out_size - 1 bytes and a zero byte; the count copied.
uint32_t CopyText(std::string_view text, char* out_text, uint32_t out_size) {
  const size_t count = text.size() < out_size - 1 ? text.size() : out_size - 1;
  std::memcpy(out_text, text.data(), count);
  out_text[count] = '\0';
  return static_cast<uint32_t>(count);
}

// Names as zero-terminated strings closed by one more zero byte. A list that
// does not fit is cut as Windows cuts it: the buffer holds the list's first
// out_size - 2 bytes and two zero bytes, and the result is out_size - 2, so
// that a caller can tell a cut list from a whole one and read it again with
// a larger buffer. A name with a zero byte inside (a damaged file) could not
// be told from two names and is skipped.
uint32_t CopyKeyList(const Snapshot& snapshot, const char* section, char* out_list,
                     uint32_t out_size) {
  if (out_size < 3) {
    std::memset(out_list, 0, out_size);
    return 0;
  }
  const size_t room = out_size - 2;  // the bytes before the two closing zero bytes
  size_t used = 0;
  bool cut = false;
  const zdrel::text_encoding::Encoding encoding = snapshot.profile.encoding;
  const bool ansi = encoding == zdrel::text_encoding::Encoding::kAnsi;
  const std::string section_name = ansi ? std::string() : zdrel::text_encoding::FromAnsi(encoding, section);
  std::string converted;
  const std::string_view text_section = ansi ? std::string_view(section) : section_name;
  const auto visit = [&](std::string_view text_name) {
    if (cut) return;
    std::string_view name = text_name;
    if (!ansi) name = converted = zdrel::text_encoding::ToAnsi(encoding, text_name);
    if (name.find('\0') != std::string_view::npos) return;
    const size_t copied = std::min(name.size(), room - used);
    std::memcpy(out_list + used, name.data(), copied);
    used += copied;
    if (used == room) {
      cut = true;  // even an exact fit leaves no room for the closing zero byte
      return;
    }
    out_list[used++] = '\0';
  };
  snapshot.ForEachKey(text_section, visit);
  if (cut || used == room) {
    out_list[room] = '\0';
    out_list[room + 1] = '\0';
    return static_cast<uint32_t>(room);
  }
  out_list[used] = '\0';
  if (used == 0) out_list[1] = '\0';
  return static_cast<uint32_t>(used);
}

// Windows' reading of an integer: leading blanks, an optional sign, then a
// lower-case "0x", "0b" or "0o" prefix for base 16, 2 or 8, and the digits up
// to the first that does not belong to the base. The result wraps modulo
// 2^32, as Windows' own does, so that a profile means the same number on
// both platforms (4294967297 reads 1 on both).
uint32_t ParseProfileInt(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  uint32_t base = 10;
  if (pos + 1 < text.size() && text[pos] == '0') {
    const char prefix = text[pos + 1];
    base = prefix == 'x' ? 16 : prefix == 'b' ? 2 : prefix == 'o' ? 8 : 10;
    if (base != 10) pos += 2;
  }
  uint32_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char c = zdrel::LowerAscii(text[pos]);
    const uint32_t digit = zdrel::IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
    if (digit >= base) break;
    magnitude = magnitude * base + digit;  // unsigned: wraps modulo 2^32
  }
  return negative ? 0u - magnitude : magnitude;
}
}  // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_text,
                                  char* out_text, uint32_t out_size, const char* file_name) {
  if (out_text == nullptr || out_size == 0) return 0;
  try {
    out_text[0] = '\0';
    if (section == nullptr) return 0;
    const zdrel::ProfileViewScope view;
    const Snapshot& snapshot = zdrel::profile_snapshot::Current(view, file_name);
    if (key == nullptr) return CopyKeyList(snapshot, section, out_text, out_size);
    std::string converted;
    const std::optional<std::string_view> value = FindAnsiValue(snapshot, section, key, &converted);
    if (value) return CopyText(*value, out_text, out_size);
    return CopyText(default_text != nullptr ? default_text : "", out_text, out_size);
  } catch (...) {
    out_text[0] = '\0';
    return 0;
  }
}

namespace {

// What a conditional write asks of the profile it edits: the entry
// section/key reads as number (a missing or empty entry as 0).
struct NumberCondition {
  const char* section;
  const char* key;
  unsigned int number;
};

bool ReadsAsNumber(std::string_view text, const NumberCondition& condition) {
  const std::optional<std::string_view> value = zdrel::ini_text::FindValue(text, condition.section, condition.key);
  return (value && !value->empty() ? ParseProfileInt(*value) : 0u) == condition.number;
}

// One entry created or replaced, under the lock of one save; with a
// condition, only where the content the save read meets it, so that no
// other writer's change can come between the check and the write.
int WriteEntry(const char* section, const char* key, const char* value, const char* file_name,
               const NumberCondition* condition) {
  // Deleting entries or sections (a null key or value) is never needed here.
  if (section == nullptr || key == nullptr || value == nullptr) return 0;
  if (!zdrel::ini_text::IsWritableSection(section) || !zdrel::ini_text::IsWritableKey(key) ||
      !zdrel::ini_text::IsWritableValue(value)) {
    return 0;
  }
  try {
    using zdrel::text_encoding::Encoding;
    const bool written = zdrel::profile_edit::RewriteProfile(
        file_name,
        [&](Encoding encoding, std::string_view text, std::string* out_text) {
          if (encoding == Encoding::kAnsi) {
            if (condition != nullptr && !ReadsAsNumber(text, *condition)) return false;
            zdrel::ini_text::WithEntry(text, section, key, value, out_text);
            return true;
          }
          using zdrel::text_encoding::FromAnsi;
          if (condition != nullptr) {
            const std::string condition_section = FromAnsi(encoding, condition->section);
            const std::string condition_key = FromAnsi(encoding, condition->key);
            if (!ReadsAsNumber(text, {condition_section.c_str(), condition_key.c_str(), condition->number})) {
              return false;
            }
          }
          *out_text = zdrel::ini_text::WithEntry(text, FromAnsi(encoding, section), FromAnsi(encoding, key),
                                                 FromAnsi(encoding, value));
          return true;
        },
        condition != nullptr ? zdrel::profile_file::WhenMissing::kRefuse : zdrel::profile_file::WhenMissing::kCreate);
    return written ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* file_name) {
  return WriteEntry(section, key, value, file_name, nullptr);
}

namespace zdrel {

int WriteEntryWhileNumberIs(const char* section, const char* key, const char* value, const char* condition_section,
                            const char* condition_key, unsigned int condition_number,
                            const char* file_name) noexcept {
  if (condition_section == nullptr || condition_key == nullptr) return 0;
  const NumberCondition condition{condition_section, condition_key, condition_number};
  return WriteEntry(section, key, value, file_name, &condition);
}

}  // namespace zdrel

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int default_value,
                                   const char* file_name) {
  if (section == nullptr || key == nullptr) return static_cast<unsigned int>(default_value);
  try {
    const zdrel::ProfileViewScope view;
    std::string converted;
    const std::optional<std::string_view> value =
        FindAnsiValue(zdrel::profile_snapshot::Current(view, file_name), section, key, &converted);
    // An empty value reads as the default, like a missing one.
    if (!value || value->empty()) return static_cast<unsigned int>(default_value);
    return ParseProfileInt(*value);
  } catch (...) {
    return static_cast<unsigned int>(default_value);
  }
}
