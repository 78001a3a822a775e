// The index of a text (ini_text.h): its sections and keys found once, hashed
// with a key of the process. Apart from the scanner and the edits, which the
// Windows module takes as well, since it builds no index.
#include "privateprofile/ini_text.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "privateprofile/system_calls.h"

namespace zdrel::ini_text {
namespace {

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

// Calls visit(line) for each header line of the text in file order, until
// it answers false, reading only the lines whose first byte past their
// blanks is "[": each "[" is looked for (memchr runs many times faster than
// a scan of lines), and it begins a line when the blanks before it go back
// to a line end or to the start of the text. The walk back stops where the
// search began, after a "[" or a line end, so that no byte is read twice.
template <typename Visit>
void ForEachHeaderLine(std::string_view text, Visit visit) {
  for (size_t pos = 0; pos < text.size();) {
    const void* found = std::memchr(text.data() + pos, '[', text.size() - pos);
    if (found == nullptr) return;
    const auto bracket = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    size_t begin = bracket;
    while (begin > pos && IsBlank(text[begin - 1])) --begin;
    if (begin > 0 && text[begin - 1] != '\n' && text[begin - 1] != '\r') {
      pos = bracket + 1;
      continue;
    }
    const Line line = ScanLine(text, begin);
    if (line.kind == LineKind::kSection && !visit(line)) return;
    pos = line.next;  // past the bracket: it lies within the line
  }
}

}  // namespace

// The headers in one pass, the slots after it (sized to the count), the
// first header of each name in them.
SectionIndex::SectionIndex(std::string_view text) : text_(text) {
  if (text.size() >= kCompactNumberMask) return;
  const size_t budget = std::max(Index::kMinBudgetBytes, text.size() * Index::kMaxBytesPerTextByte);
  // A header's entry and, at most, two slots.
  constexpr size_t kBytesPerHeader = sizeof(Header) + 2 * sizeof(uint32_t);
  bool within = true;
  ForEachHeaderLine(text, [&](const Line& line) {
    headers_.push_back({static_cast<uint32_t>(line.begin), static_cast<uint32_t>(line.next),
                        static_cast<uint32_t>(line.name.begin), static_cast<uint32_t>(line.name.end)});
    within = headers_.size() * kBytesPerHeader <= budget;
    return within;
  });
  if (!within) {
    std::vector<Header>().swap(headers_);
    return;
  }
  headers_.shrink_to_fit();
  slots_.assign(CompactSlotsFor(headers_.size()), 0);
  for (uint32_t number = 0; number < headers_.size(); ++number) {
    const std::string_view name = Name(number);
    InsertCompact(&slots_, Index::NameHash(name, {}), number, [&](uint32_t other) {
      return EqualNoCase(Name(other), name);
    });
  }
  usable_ = true;
}

std::string_view SectionIndex::Name(uint32_t number) const {
  return text_.substr(headers_[number].name_begin, headers_[number].name_end - headers_[number].name_begin);
}

Span SectionIndex::Body(std::string_view section) const {
  const uint32_t found = FindCompact(slots_, Index::NameHash(section, {}), [&](uint32_t number) {
    return EqualNoCase(Name(number), section);
  });
  if (found == 0) return {};
  const size_t next = found;  // the number of the header after it
  return {headers_[found - 1].body_begin, next < headers_.size() ? headers_[next].line_begin : text_.size()};
}

// The first line of the key in the section wins, as FindKeyLine's.
std::optional<std::string_view> SectionIndex::FindValue(std::string_view section, std::string_view key,
                                                        size_t* scanned) const {
  const Span body = Body(section);
  for (size_t pos = body.begin; pos < body.end;) {
    const Line line = ScanLine(text_, pos);
    if (IsKey(line.kind) && EqualNoCase(Slice(text_, line.name), key)) {
      *scanned += line.next - body.begin;
      if (line.kind != LineKind::kEntry) return std::nullopt;
      return ValueAsRead(text_, line);
    }
    pos = line.next;
  }
  *scanned += body.end - body.begin;
  return std::nullopt;
}

size_t SectionIndex::TableBytes() const {
  return headers_.capacity() * sizeof(Header) + slots_.capacity() * sizeof(uint32_t);
}

// One pass of the same scanner as FindSection and FindKeyLine: the first of
// equal sections and the first of equal keys in it are the ones found.
// Bytes a key or a section may take in the tables, its slot included: a
// slot array is at most four times as long as the entries it holds.
constexpr size_t kSlotBytesAtMost = 4 * sizeof(uint32_t);

Index::Index(std::string_view text, Mode widest, size_t bytes_taken) : text_(text) {
  const size_t budget = std::max(kMinBudgetBytes, text_.size() * kMaxBytesPerTextByte);
  budget_ = budget - std::min(budget, bytes_taken);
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
  const size_t slots = section_count + CompactSlotsFor(section_count) + CompactSlotsFor(key_count);
  if (slots * sizeof(uint32_t) > budget_) return false;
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
  const size_t max_entries = budget_ / (sizeof(Key) + kSlotBytesAtMost);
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

}  // namespace zdrel::ini_text
