#include "privateprofile/ini_text.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "common/ascii.h"
#include "privateprofile/system_calls.h"

namespace zdrel::ini_text {
namespace {

// The first CR or LF from begin, eight bytes a step: a cold read scans
// every byte of the profile for its line ends, and find_first_of would
// test each byte against the set through a call. A byte of the word is a
// line end when it equals '\n' or '\r' (the classic test for a zero byte
// after an exclusive or); the lowest such byte is the first.
size_t FindLineEnd(std::string_view text, size_t begin) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTopBits = 0x8080808080808080ull;
  size_t pos = begin;
  for (; pos + 8 <= text.size(); pos += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    const uint64_t lf = word ^ ('\n' * kOnes);
    const uint64_t cr = word ^ ('\r' * kOnes);
    const uint64_t found = ((lf - kOnes) & ~lf & kTopBits) | ((cr - kOnes) & ~cr & kTopBits);
    // The borrow of a lower match can mark a byte above it falsely, never
    // one below: the lowest mark is exact.
    if (found != 0) return pos + static_cast<size_t>(__builtin_ctzll(found)) / 8;
  }
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '\n' || text[pos] == '\r') return pos;
  }
  return std::string_view::npos;
}

Span Trim(std::string_view text, Span span) {
  while (span.begin < span.end && IsBlank(text[span.begin])) ++span.begin;
  while (span.end > span.begin && IsBlank(text[span.end - 1])) --span.end;
  return span;
}

bool IsKey(LineKind kind) { return kind == LineKind::kEntry || kind == LineKind::kKeyWithoutValue; }

void ClassifyContent(std::string_view text, Span content, Line* line) {
  const char first = text[content.begin];
  if (first == ';') {
    line->kind = LineKind::kComment;
    return;
  }
  // Without its "]" a "[" starts no section, as with Windows: the line is
  // read as any other line of the section it stands in.
  const size_t close = first == '[' ? text.substr(0, content.end).find(']', content.begin + 1)
                                    : std::string_view::npos;
  if (close != std::string_view::npos) {
    line->kind = LineKind::kSection;
    line->name = Trim(text, {content.begin + 1, close});
    return;
  }
  const size_t equals = text.substr(0, content.end).find('=', content.begin);
  if (equals == std::string_view::npos) {
    // Windows takes such a line for a key without a value rather than
    // skipping it, and the same file must mean the same thing here.
    line->kind = LineKind::kKeyWithoutValue;
    line->name = content;
    return;
  }
  line->kind = LineKind::kEntry;
  line->name = Trim(text, {content.begin, equals});
  line->value = Trim(text, {equals + 1, content.end});
}

// The first line of the key, with or without a value: the first one wins.
std::optional<Line> FindKeyLine(std::string_view text, const SectionBody& body,
                                std::string_view key) {
  for (size_t pos = body.begin; pos < body.end;) {
    const Line line = ScanLine(text, pos);
    if (IsKey(line.kind) && EqualNoCase(Slice(text, line.name), key)) return line;
    pos = line.next;
  }
  return std::nullopt;
}

// The line end new lines get: the one that ends the file's first line, so
// that a file keeps one kind of line end; CRLF in a file that has none yet,
// as Windows writes a new file, so that a profile made from empty has the
// same bytes on every platform.
std::string_view LineEndOf(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) return "\r\n";
  if (text[end] == '\n') return "\n";
  return (end + 1 < text.size() && text[end + 1] == '\n') ? "\r\n" : "\r";
}

bool EndsWithLineEnd(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

std::string EntryLine(std::string_view key, std::string_view value, std::string_view line_end) {
  std::string line;
  line.reserve(key.size() + value.size() + 3);
  line.append(key).append("=").append(value).append(line_end);
  return line;
}

// The text with the bytes of span replaced by parts, made in one
// allocation and one pass: a profile of a megabyte is copied once, not
// copied and then moved up behind a longer value.
std::string Spliced(std::string_view text, Span span, std::initializer_list<std::string_view> parts) {
  size_t length = text.size() - (span.end - span.begin);
  for (const std::string_view part : parts) length += part.size();
  std::string result;
  result.reserve(length);
  result.append(text.substr(0, span.begin));
  for (const std::string_view part : parts) result.append(part);
  result.append(text.substr(span.end));
  return result;
}

std::string WithNewSection(std::string_view text, std::string_view section, std::string_view key,
                           std::string_view value) {
  const std::string_view line_end = LineEndOf(text);
  std::string result(text);
  if (!result.empty() && !EndsWithLineEnd(result)) result.append(line_end);
  result.append("[").append(section).append("]").append(line_end);
  result.append(EntryLine(key, value, line_end));
  return result;
}

// A name with a blank at either end would be written with it and read back
// without it, so that its entry could never be found again.
bool HasBlankEnd(std::string_view name) {
  return !name.empty() && (IsBlank(name.front()) || IsBlank(name.back()));
}

// Names are hashed with a key drawn once a process from the kernel's random
// source. Anyone who may write the profile (a group peer in a shared
// directory) chooses its names, and names made to hash alike would turn
// every lookup into a walk over all of them; without the key no file can be
// made to collide on purpose. Each step multiplies to 128 bits and folds the
// halves, whose result depends on the key in every bit, so that no
// difference between two names cancels whatever the key.
struct HashKey {
  uint64_t start;
  uint64_t multiplier;  // odd
};

HashKey DrawHashKey() {
  HashKey key{0x6A09E667F3BCC909ull, 0x9E3779B97F4A7C15ull};  // if the kernel has no random bytes for us
  uint64_t random[2];
  if (system_calls::RandomBytes(random, sizeof random)) key = {random[0], random[1] | 1};
  return key;
}

const HashKey& ProcessHashKey() {
  static const HashKey key = DrawHashKey();
  return key;
}
// Drawn as the library is loaded: a first draw that another thread's fork
// cut short would leave the child waiting for it at its first index.
[[maybe_unused]] const bool g_hash_key_drawn_at_load = (ProcessHashKey(), true);

uint64_t MixWord(uint64_t hash, uint64_t word, uint64_t multiplier) {
  const unsigned __int128 product = static_cast<unsigned __int128>(hash ^ word) * multiplier;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// A-Z of eight bytes at once as a-z, and no other byte changed: names
// compare without the case of ASCII letters alone. Each byte's low seven
// bits plus a bias carry into the byte's top bit exactly when they reach
// 'A' (and again past 'Z'); bytes of 0x80 and up are left out.
uint64_t FoldAsciiLetters(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTopBits = 0x8080808080808080ull;
  const uint64_t low_bits = word & ~kTopBits;
  const uint64_t from_a = low_bits + (0x80 - 'A') * kOnes;
  const uint64_t past_z = low_bits + (0x7F - 'Z') * kOnes;
  const uint64_t letters = from_a & ~past_z & ~word & kTopBits;
  return word | (letters >> 2);  // 0x80 >> 2 is the 0x20 that makes a letter small
}

size_t SlotsFor(size_t entries) {
  size_t size = 16;
  while (size < entries * 2) size *= 2;
  return size;
}

// Eight bytes a step: names are hashed for every lookup, and most are
// shorter than sixteen bytes.
uint64_t MixName(uint64_t hash, std::string_view name, uint64_t multiplier) {
  size_t pos = 0;
  for (; pos + 8 <= name.size(); pos += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + pos, 8);
    hash = MixWord(hash, FoldAsciiLetters(word), multiplier);
  }
  if (pos < name.size()) {
    uint64_t word = 0;
    for (size_t i = pos; i < name.size(); ++i) word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * (i - pos));
    hash = MixWord(hash, FoldAsciiLetters(word), multiplier);
  }
  return hash;
}

// Entries go in in file order, and one equal to an entry already in is
// left out: the first of equal sections, and of equal keys in one, is the
// one found.
template <typename Entry, typename Included, typename Same>
std::vector<uint32_t> FirstOfEachName(const std::vector<Entry>& entries, Included included, Same same) {
  std::vector<uint32_t> slots(SlotsFor(entries.size()), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t number = 0; number < entries.size(); ++number) {
    if (!included(entries[number])) continue;
    for (size_t slot = entries[number].hash & mask;; slot = (slot + 1) & mask) {
      if (slots[slot] == 0) {
        slots[slot] = number + 1;
        break;
      }
      if (same(entries[slots[slot] - 1], entries[number])) break;
    }
  }
  return slots;
}

// The compact tables' slots (ini_text.h): a number + 1 below, a tag of the
// name's hash above. About one and a half slots a name keep the probes
// short while a table takes six bytes a name: a key's line takes two bytes
// at the least ("k" and its line end), and the budget is three.
constexpr uint32_t kCompactNumberBits = 27;
constexpr uint32_t kCompactNumberMask = (uint32_t{1} << kCompactNumberBits) - 1;

size_t CompactSlotsFor(size_t names) { return names + names / 2 + 1; }

// The tag takes the hash's low bits and the first slot its high ones, so
// that the names of neighbouring slots differ in their tags.
uint32_t CompactTag(uint32_t hash) { return (hash & 0x1F) << kCompactNumberBits; }

size_t FirstCompactSlot(uint32_t hash, size_t slot_count) {
  return static_cast<size_t>((uint64_t{hash} * slot_count) >> 32);
}

// Puts number into the first free slot from the hash's on, unless a slot
// holds a number that same says names the same thing: false then.
template <typename Same>
bool InsertCompact(std::vector<uint32_t>* slots, uint32_t hash, uint32_t number, Same same) {
  const uint32_t tag = CompactTag(hash);
  for (size_t slot = FirstCompactSlot(hash, slots->size());; slot = slot + 1 == slots->size() ? 0 : slot + 1) {
    const uint32_t held = (*slots)[slot];
    if (held == 0) {
      (*slots)[slot] = tag | (number + 1);
      return true;
    }
    if ((held & ~kCompactNumberMask) == tag && same((held & kCompactNumberMask) - 1)) return false;
  }
}

// The number matches takes, + 1, or 0 when none does.
template <typename Matches>
uint32_t FindCompact(const std::vector<uint32_t>& slots, uint32_t hash, Matches matches) {
  if (slots.empty()) return 0;
  const uint32_t tag = CompactTag(hash);
  for (size_t slot = FirstCompactSlot(hash, slots.size());; slot = slot + 1 == slots.size() ? 0 : slot + 1) {
    const uint32_t held = slots[slot];
    if (held == 0) return 0;
    if ((held & ~kCompactNumberMask) == tag && matches((held & kCompactNumberMask) - 1)) {
      return held & kCompactNumberMask;
    }
  }
}

}  // namespace

Line ScanLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  const size_t line_end = FindLineEnd(text, begin);
  line.has_line_end = line_end != std::string_view::npos;
  line.end = line.has_line_end ? line_end : text.size();
  line.next = line.end;
  if (line.has_line_end) {
    const bool crlf = text[line_end] == '\r' && line_end + 1 < text.size() && text[line_end + 1] == '\n';
    line.next = line_end + (crlf ? 2 : 1);
  }
  const Span content = Trim(text, {begin, line.end});
  if (content.empty()) {
    line.kind = LineKind::kBlank;
  } else {
    ClassifyContent(text, content, &line);
  }
  return line;
}

std::optional<SectionBody> FindSection(std::string_view text, std::string_view section) {
  std::optional<SectionBody> body;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      if (body) {
        body->end = line.begin;
        return body;
      }
      if (EqualNoCase(Slice(text, line.name), section)) {
        body.emplace();
        body->begin = line.next;
        body->last_key = line;
      }
    } else if (body && IsKey(line.kind)) {
      body->last_key = line;
    }
  }
  if (body) body->end = text.size();
  return body;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return std::nullopt;
  const std::optional<Line> line = FindKeyLine(text, *body, key);
  if (!line || line->kind != LineKind::kEntry) return std::nullopt;
  return ValueAsRead(text, *line);
}

std::string_view ValueAsRead(std::string_view text, const Line& line) {
  std::string_view value = Slice(text, line.value);
  // One pair of quotes around a value is taken off, as Windows does: double
  // quotes, and single ones too.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// One pass of the same scanner as FindSection and FindKeyLine: the first of
// equal sections and the first of equal keys in it are the ones found.
// Bytes a key or a section may take in the tables, its slot included: a
// slot array is at most four times as long as the entries it holds.
constexpr size_t kSlotBytesAtMost = 4 * sizeof(uint32_t);

Index::Index(std::string_view text, Mode widest) : text_(text) {
  if (widest == Mode::kFull && Collect()) {
    BuildTables();
    return;
  }
  // Too many entries for the full tables: the compact ones, else scans.
  std::vector<Key>().swap(keys_);
  std::vector<Section>().swap(sections_);
  mode_ = Mode::kCompact;
  if (widest != Mode::kScanning && BuildCompactTables()) return;
  mode_ = Mode::kScanning;
  std::vector<uint32_t>().swap(header_lines_);
  std::vector<uint32_t>().swap(compact_sections_);
  std::vector<uint32_t>().swap(compact_keys_);
}

// One pass counts the sections and keys, so that the tables are made at
// their size, within the budget, before the second fills them: the first
// of equal sections, and of equal keys in it, goes in.
bool Index::BuildCompactTables() {
  if (text_.size() >= kCompactNumberMask) return false;
  size_t section_count = 0;
  size_t key_count = 0;
  for (size_t pos = 0; pos < text_.size();) {
    const Line line = ScanLine(text_, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      ++section_count;
    } else if (section_count > 0 && IsKey(line.kind)) {
      ++key_count;
    }
  }
  const size_t budget = std::max(kMinBudgetBytes, text_.size() * kMaxBytesPerTextByte);
  const size_t slots = section_count + CompactSlotsFor(section_count) + CompactSlotsFor(key_count);
  if (slots * sizeof(uint32_t) > budget) return false;
  header_lines_.reserve(section_count);
  compact_sections_.assign(CompactSlotsFor(section_count), 0);
  compact_keys_.assign(CompactSlotsFor(key_count), 0);
  bool first_of_its_name = false;
  uint64_t section_state = 0;
  uint32_t header = 0;
  for (size_t pos = 0; pos < text_.size();) {
    const Line line = ScanLine(text_, pos);
    pos = line.next;
    const std::string_view name = Slice(text_, line.name);
    if (line.kind == LineKind::kSection) {
      header = static_cast<uint32_t>(line.begin);
      section_state = SectionState(name);
      const auto number = static_cast<uint32_t>(header_lines_.size());
      header_lines_.push_back(header);
      first_of_its_name = InsertCompact(&compact_sections_, KeyHash(section_state, {}), number, [&](uint32_t other) {
        return EqualNoCase(HeaderName(header_lines_[other]), name);
      });
    } else if (first_of_its_name && IsKey(line.kind)) {
      // Keys go in in file order: an equal one already in this section
      // lies after its header.
      InsertCompact(&compact_keys_, KeyHash(section_state, name), static_cast<uint32_t>(line.begin),
                    [&](uint32_t other) { return other > header && EqualNoCase(Slice(text_, ScanLine(text_, other).name), name); });
    }
  }
  return true;
}

std::string_view Index::HeaderName(uint32_t header_offset) const {
  return Slice(text_, ScanLine(text_, header_offset).name);
}

uint32_t Index::SectionOfLine(uint32_t line_offset) const {
  return *(std::upper_bound(header_lines_.begin(), header_lines_.end(), line_offset) - 1);
}

uint32_t Index::CompactSectionHeader(std::string_view section) const {
  const uint32_t found = FindCompact(compact_sections_, NameHash(section, {}), [&](uint32_t number) {
    return EqualNoCase(HeaderName(header_lines_[number]), section);
  });
  return found == 0 ? 0 : header_lines_[found - 1] + 1;
}

std::optional<Line> Index::CompactKeyLine(std::string_view section, std::string_view key) const {
  std::optional<Line> found;
  FindCompact(compact_keys_, NameHash(section, key), [&](uint32_t offset) {
    const Line line = ScanLine(text_, offset);
    if (!EqualNoCase(Slice(text_, line.name), key) || !EqualNoCase(HeaderName(SectionOfLine(offset)), section)) {
      return false;
    }
    found = line;
    return true;
  });
  return found;
}

// The text's sections and keys, as long as they fit the budget.
bool Index::Collect() {
  constexpr size_t kMaxCovered = 0xFFFFFFFE;  // offsets are 32 bits, and kNoValue is none
  if (text_.size() > kMaxCovered) return false;
  const size_t budget = std::max(kMinBudgetBytes, text_.size() * kMaxBytesPerTextByte);
  const size_t max_entries = budget / (sizeof(Key) + kSlotBytesAtMost);
  keys_.reserve(std::min(max_entries, text_.size() / 24 + 8));  // a profile's lines run to a few dozen bytes
  bool in_section = false;
  uint64_t section_state = 0;
  for (size_t pos = 0; pos < text_.size();) {
    const Line line = ScanLine(text_, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      section_state = SectionState(Slice(text_, line.name));
      sections_.push_back({static_cast<uint32_t>(line.name.begin), static_cast<uint32_t>(line.name.end),
                           KeyHash(section_state, {}), static_cast<uint32_t>(keys_.size()), 0});
      in_section = true;
    } else if (in_section && IsKey(line.kind)) {
      Key key;
      key.name_begin = static_cast<uint32_t>(line.name.begin);
      key.name_end = static_cast<uint32_t>(line.name.end);
      key.value_begin = kNoValue;
      if (line.kind == LineKind::kEntry) {
        const std::string_view value = ValueAsRead(text_, line);
        key.value_begin = static_cast<uint32_t>(value.data() - text_.data());
        key.value_end = static_cast<uint32_t>(key.value_begin + value.size());
      }
      key.section = static_cast<uint32_t>(sections_.size() - 1);
      key.hash = KeyHash(section_state, Slice(text_, line.name));
      keys_.push_back(key);
      ++sections_.back().key_count;
    } else {
      continue;
    }
    if (keys_.size() + sections_.size() > max_entries) return false;
  }
  return true;
}

size_t Index::TableBytes() const {
  return keys_.capacity() * sizeof(Key) + sections_.capacity() * sizeof(Section) +
         (key_slots_.capacity() + section_slots_.capacity() + header_lines_.capacity() +
          compact_sections_.capacity() + compact_keys_.capacity()) *
             sizeof(uint32_t);
}

// A name's hash is its section's state, then the key's length and bytes:
// a cold read mixes each section's name once, not once for every key of
// it. Both lengths go in, so that no two pairs of names run together.
uint64_t Index::SectionState(std::string_view section) {
  const HashKey& hash_key = ProcessHashKey();
  return MixName(MixWord(hash_key.start, section.size(), hash_key.multiplier), section, hash_key.multiplier);
}

uint32_t Index::KeyHash(uint64_t section_state, std::string_view key) {
  const uint64_t multiplier = ProcessHashKey().multiplier;
  const uint64_t hash = MixName(MixWord(section_state, uint64_t{key.size()} << 32 | 1, multiplier), key, multiplier);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t Index::NameHash(std::string_view section, std::string_view key) {
  return KeyHash(SectionState(section), key);
}

std::string_view Index::SectionName(uint32_t section) const {
  return text_.substr(sections_[section].name_begin, sections_[section].name_end - sections_[section].name_begin);
}

std::string_view Index::KeyName(const Key& key) const {
  return text_.substr(key.name_begin, key.name_end - key.name_begin);
}

// Keys are found by their section's name and their own in one lookup, so
// only the keys of the first section of each name go in: a later section of
// the same name is never read, as with Windows' service.
void Index::BuildTables() {
  section_slots_ = FirstOfEachName(
      sections_, [](const Section&) { return true; },
      [this](const Section& a, const Section& b) {
        return a.hash == b.hash && EqualNoCase(text_.substr(a.name_begin, a.name_end - a.name_begin),
                                               text_.substr(b.name_begin, b.name_end - b.name_begin));
      });
  std::vector<bool> read(sections_.size(), false);
  for (const uint32_t slot : section_slots_) {
    if (slot != 0) read[slot - 1] = true;
  }
  key_slots_ = FirstOfEachName(
      keys_, [&read](const Key& key) { return read[key.section]; },
      [this](const Key& a, const Key& b) {
        return a.hash == b.hash && a.section == b.section && EqualNoCase(KeyName(a), KeyName(b));
      });
}

uint32_t Index::FindSectionNumber(std::string_view section) const {
  const uint32_t hash = NameHash(section, {});
  const size_t mask = section_slots_.size() - 1;
  for (size_t slot = hash & mask; section_slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Section& candidate = sections_[section_slots_[slot] - 1];
    if (candidate.hash == hash && EqualNoCase(SectionName(section_slots_[slot] - 1), section)) {
      return section_slots_[slot] - 1;
    }
  }
  return kNoSection;
}

const Index::Section* Index::FindSectionEntry(std::string_view section) const {
  const uint32_t number = FindSectionNumber(section);
  return number == kNoSection ? nullptr : &sections_[number];
}

std::optional<std::string_view> Index::FindValue(std::string_view section, std::string_view key) const {
  if (mode_ == Mode::kScanning) return ini_text::FindValue(text_, section, key);
  if (mode_ == Mode::kCompact) {
    const std::optional<Line> line = CompactKeyLine(section, key);
    if (!line || line->kind != LineKind::kEntry) return std::nullopt;
    return ValueAsRead(text_, *line);
  }
  const uint32_t hash = NameHash(section, key);
  const size_t mask = key_slots_.size() - 1;
  for (size_t slot = hash & mask; key_slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Key& candidate = keys_[key_slots_[slot] - 1];
    if (candidate.hash != hash || !EqualNoCase(KeyName(candidate), key) ||
        !EqualNoCase(SectionName(candidate.section), section)) {
      continue;
    }
    if (candidate.value_begin == kNoValue) return std::nullopt;
    return text_.substr(candidate.value_begin, candidate.value_end - candidate.value_begin);
  }
  return std::nullopt;
}

bool IsWritableSection(std::string_view section) {
  return section.find_first_of("\r\n]") == std::string_view::npos && !HasBlankEnd(section);
}

// An empty key, or one that begins as a header or a comment does, would make
// a line that reads as no key at all.
bool IsWritableKey(std::string_view key) {
  return !key.empty() && key.front() != '[' && key.front() != ';' && !HasBlankEnd(key) &&
         key.find_first_of("\r\n=") == std::string_view::npos;
}

bool IsWritableValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

std::optional<std::string> WithoutKey(std::string_view text, std::string_view section, std::string_view key) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return std::nullopt;
  std::string result(text.substr(0, body->begin));
  bool removed = false;
  for (size_t pos = body->begin; pos < body->end;) {
    const Line line = ScanLine(text, pos);
    if (IsKey(line.kind) && EqualNoCase(Slice(text, line.name), key)) {
      removed = true;
    } else {
      result.append(text.substr(line.begin, line.next - line.begin));
    }
    pos = line.next;
  }
  if (!removed) return std::nullopt;
  result.append(text.substr(body->end));
  return result;
}

std::optional<std::string> WithoutSection(std::string_view text, std::string_view section) {
  std::string result;
  bool removing = false;
  bool removed = false;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    if (line.kind == LineKind::kSection) {
      removing = EqualNoCase(Slice(text, line.name), section);
      removed = removed || removing;
    }
    if (!removing) result.append(text.substr(line.begin, line.next - line.begin));
    pos = line.next;
  }
  if (!removed) return std::nullopt;
  return result;
}

std::string WithEntry(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return WithNewSection(text, section, key, value);

  if (const std::optional<Line> line = FindKeyLine(text, *body, key)) {
    if (line->kind == LineKind::kEntry) return Spliced(text, line->value, {value});
    return Spliced(text, {line->name.end, line->name.end}, {"=", value});
  }

  const std::string_view line_end = LineEndOf(text);
  const Line& anchor = body->last_key;
  return Spliced(text, {anchor.next, anchor.next},
                 {anchor.has_line_end ? std::string_view() : line_end, key, "=", value, line_end});
}

}  // namespace zdrel::ini_text

namespace zdrel::ini_text {
namespace {

// A name as the tables of a batch compare it: ASCII letters small.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

// One entry of a batch: the key as first given (WithEntry never changes a
// key's spelling once written) and the value last given.
struct BatchEntry {
  std::string_view key;
  std::string_view value;
  bool written = false;
};

// The entries of one section of a batch, in the order of their first
// mention.
struct BatchSection {
  std::string_view name;  // as first given: a new section's header is written so
  std::vector<BatchEntry> entries;
  std::unordered_map<std::string, size_t> entry_of_key;  // folded key: its place in entries
  bool found = false;
};

std::vector<BatchSection> GroupedBySection(const std::vector<NewEntry>& entries,
                                           std::unordered_map<std::string, size_t>* out_section_of_name) {
  std::vector<BatchSection> sections;
  for (const NewEntry& entry : entries) {
    const auto [at, added] = out_section_of_name->emplace(Folded(entry.section), sections.size());
    if (added) sections.push_back({entry.section, {}, {}, false});
    BatchSection& section = sections[at->second];
    const auto [key_at, key_added] = section.entry_of_key.emplace(Folded(entry.key), section.entries.size());
    if (key_added) {
      section.entries.push_back({entry.key, entry.value, false});
    } else {
      section.entries[key_at->second].value = entry.value;
    }
  }
  return sections;
}

// The lines of the entries of a section not yet written, as WithEntry adds
// them one after another.
void AppendUnwritten(BatchSection* section, std::string_view line_end, std::string* out) {
  for (BatchEntry& entry : section->entries) {
    if (entry.written) continue;
    out->append(entry.key).append("=").append(entry.value).append(line_end);
    entry.written = true;
  }
}

// A key line of a section the batch edits, with its new value when it is
// the key's first line there.
void AppendKeyLine(std::string_view text, const Line& line, BatchSection* section, std::string* out) {
  const auto at = section->entry_of_key.find(Folded(Slice(text, line.name)));
  if (at == section->entry_of_key.end() || section->entries[at->second].written) {
    out->append(text.substr(line.begin, line.next - line.begin));
    return;
  }
  BatchEntry& entry = section->entries[at->second];
  entry.written = true;
  if (line.kind == LineKind::kEntry) {
    out->append(text.substr(line.begin, line.value.begin - line.begin)).append(entry.value);
    out->append(text.substr(line.value.end, line.next - line.value.end));
  } else {
    out->append(text.substr(line.begin, line.name.end - line.begin)).append("=").append(entry.value);
    out->append(text.substr(line.name.end, line.next - line.name.end));
  }
}

}  // namespace

// One pass over the lines. In the first section of each name the batch
// edits, each key's first line takes its value; the lines after the
// section's last key (comments, blank lines) are held back until the
// section ends, so that new entries go before them as WithEntry puts them.
// Sections the text lacks follow at its end.
std::string WithEntries(std::string_view text, const std::vector<NewEntry>& entries) {
  std::unordered_map<std::string, size_t> section_of_name;
  std::vector<BatchSection> sections = GroupedBySection(entries, &section_of_name);
  std::unordered_set<std::string> seen_sections;
  const std::string_view line_end = LineEndOf(text);
  std::string result;
  result.reserve(text.size() + text.size() / 8 + 64);
  std::string held_back;
  BatchSection* editing = nullptr;
  bool last_key_ends_line = true;
  const auto end_section = [&]() {
    if (editing == nullptr) return;
    const bool any_unwritten = std::any_of(editing->entries.begin(), editing->entries.end(),
                                           [](const BatchEntry& entry) { return !entry.written; });
    if (any_unwritten && !last_key_ends_line) result.append(line_end);
    AppendUnwritten(editing, line_end, &result);
    editing = nullptr;
  };
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      end_section();
      result.append(held_back);
      held_back.clear();
      const std::string name = Folded(Slice(text, line.name));
      if (seen_sections.insert(name).second) {
        const auto at = section_of_name.find(name);
        if (at != section_of_name.end()) {
          editing = &sections[at->second];
          editing->found = true;
          last_key_ends_line = line.has_line_end;
        }
      }
      result.append(text.substr(line.begin, line.next - line.begin));
    } else if (editing != nullptr && IsKey(line.kind)) {
      result.append(held_back);
      held_back.clear();
      AppendKeyLine(text, line, editing, &result);
      last_key_ends_line = line.has_line_end;
    } else if (editing != nullptr) {
      held_back.append(text.substr(line.begin, line.next - line.begin));
    } else {
      result.append(text.substr(line.begin, line.next - line.begin));
    }
  }
  end_section();
  result.append(held_back);
  for (BatchSection& section : sections) {
    if (section.found) continue;
    if (!result.empty() && !EndsWithLineEnd(result)) result.append(line_end);
    result.append("[").append(section.name).append("]").append(line_end);
    AppendUnwritten(&section, line_end, &result);
  }
  return result;
}

std::string WithoutSections(std::string_view text, const std::vector<std::string>& names) {
  std::unordered_set<std::string> removed;
  for (const std::string& name : names) removed.insert(Folded(name));
  std::string result;
  result.reserve(text.size());
  bool removing = false;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = ScanLine(text, pos);
    if (line.kind == LineKind::kSection) removing = removed.count(Folded(Slice(text, line.name))) != 0;
    if (!removing) result.append(text.substr(line.begin, line.next - line.begin));
    pos = line.next;
  }
  return result;
}

}  // namespace zdrel::ini_text
