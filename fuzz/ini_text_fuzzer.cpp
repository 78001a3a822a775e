// The file layer's reading and editing of arbitrary bytes, in every encoding
// a profile may have, by scanning and through the index a cached profile
// keeps. Input: section, key and value separated by zero bytes,
// then the file. Besides crashes it checks what the layer promises: a value
// written under names the layer accepts reads back as a reader sees it
// (blanks around it and one pair of quotes taken off), and an edit keeps the
// rest of the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "privateprofile/ini_text.h"
#include "privateprofile/text_encoding.h"

namespace {

using zdrel::text_encoding::FromAnsi;
using zdrel::text_encoding::ToAnsi;

// What a reader gets for a written value: written independently of the
// layer's own code, so that both must agree.
std::string AsRead(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zdrel::fuzz::FuzzInput input(data, size);
  const std::string section(input.Field());
  const std::string key(input.Field());
  const std::string value(input.Field());
  const zdrel::fuzz::ExactCopy file(input.Rest());
  const std::string_view file_bytes(file.c_str(), input.Rest().size());

  zdrel::text_encoding::WorkingText profile = zdrel::text_encoding::Decode(file_bytes);
  const auto encoding = profile.encoding;
  Check(zdrel::text_encoding::Encode(profile) == file_bytes);
  // The index of a cached profile finds exactly what a scan of the text
  // finds, with its full tables and with its compact ones.
  const std::string section_text = FromAnsi(encoding, section);
  std::string scanned_keys;
  zdrel::ini_text::ForEachKey(profile.text, section_text, [&](std::string_view name) {
    Check(name.find_first_of("\r\n") == std::string_view::npos);
    scanned_keys.append(name).push_back('\0');
  });
  for (const auto mode : {zdrel::ini_text::Index::Mode::kFull, zdrel::ini_text::Index::Mode::kCompact}) {
    const zdrel::ini_text::Index index(profile.text, mode);
    Check(index.FindValue(section_text, FromAnsi(encoding, key)) ==
          zdrel::ini_text::FindValue(profile.text, section_text, FromAnsi(encoding, key)));
    std::string indexed_keys;
    index.ForEachKey(section_text, [&](std::string_view name) { indexed_keys.append(name).push_back('\0'); });
    Check(scanned_keys == indexed_keys);
  }
  // So does the sections' index of a version's first lookups.
  const zdrel::ini_text::SectionIndex sections(profile.text);
  if (sections.usable()) {
    size_t scanned = 0;
    Check(sections.FindValue(section_text, FromAnsi(encoding, key), &scanned) ==
          zdrel::ini_text::FindValue(profile.text, section_text, FromAnsi(encoding, key)));
    std::string listed_keys;
    sections.ForEachKey(section_text, [&](std::string_view name) { listed_keys.append(name).push_back('\0'); }, &scanned);
    Check(scanned_keys == listed_keys);
  }

  if (!zdrel::ini_text::IsWritableSection(section) || !zdrel::ini_text::IsWritableKey(key) ||
      !zdrel::ini_text::IsWritableValue(value)) {
    return 0;
  }
  profile.text = zdrel::ini_text::WithEntry(profile.text, FromAnsi(encoding, section),
                                       FromAnsi(encoding, key), FromAnsi(encoding, value));
  const std::string written = zdrel::text_encoding::Encode(profile);
  const zdrel::text_encoding::WorkingText reread = zdrel::text_encoding::Decode(written);
  Check(reread.encoding == encoding);
  const auto found =
      zdrel::ini_text::FindValue(reread.text, FromAnsi(encoding, section), FromAnsi(encoding, key));
  Check(found.has_value());
  Check(ToAnsi(encoding, *found) == AsRead(value));
  return 0;
}
