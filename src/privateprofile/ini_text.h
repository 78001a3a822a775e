// Reading and editing the text of an initialisation file held in memory.
//
// Pure functions over bytes: no I/O, so every case (and the fuzzer) can drive
// them directly. Any content whatever is accepted: binary bytes, zero bytes,
// lines of any length, a last line without its line end.
//
// The layout a person editing the file by hand expects:
//  - "[name]" heads a section (text after the "]" is ignored; a "[" without
//    "]" heads none); "key=value" is an entry; one per line, the
//    line ended by LF, CRLF or a CR alone; a line whose first non-blank
//    character is ";" is a comment;
//  - spaces and tabs around section names, keys and values are not part of
//    them, and a value in one pair of double (or single) quotes is read
//    without them;
//  - any other line of a section is a key without a value, as Windows reads
//    it: found by its name (so it hides a later entry of that key), read as
//    missing, not listed, and a write of its key gives it a value;
//  - ASCII letters compare without case, no other byte does (no locale);
//  - the first of two equal sections, or of two equal keys in it, wins.
#ifndef ZDREL_PRIVATEPROFILE_INI_TEXT_H
#define ZDREL_PRIVATEPROFILE_INI_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zdrel::ini_text {

// The value of one entry as a reader sees it; nullopt when the section or the
// key is missing, or when the key's first line holds no "=".
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key);

// Calls visit(key) for every key of the section that has a value ("=" on
// its line), in file order; an empty key too, as Windows lists it.
template <typename Visit>
void ForEachKey(std::string_view text, std::string_view section, Visit visit);

// True when a section name, key or value can be written without changing the
// file's structure and read back as itself: a line break would start a new
// line, "=" in a key or "]" in a section name would end it early, blanks at
// either end of a name would be trimmed off on reading, and a key that is
// empty or begins with "[" or ";" would not read as a key.
bool IsWritableSection(std::string_view section);
bool IsWritableKey(std::string_view key);
bool IsWritableValue(std::string_view value);

// The text with section/key set to value. The entry's value is replaced in
// place (a key without one gets "=value" after its name), or the entry is
// added after the last key of its section, or the section is added at the
// end. New lines end as the file's first line does (CRLF in a new file, as
// Windows writes them). Every other byte stays as it was. Made in
// *out_text, whose room is used where it is enough (a save gives it room
// in huge pages for a large profile), or returned.
void WithEntry(std::string_view text, std::string_view section, std::string_view key, std::string_view value,
               std::string* out_text);
std::string WithEntry(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value);

// The text without every line of the key (with a value or without) in the
// section that is read, so that the key reads as missing afterwards: a later
// line of the same key would otherwise come into view. Later sections of
// the same name are never read and are left alone. nullopt when there is
// no such line. Every other byte stays as it was.
std::optional<std::string> WithoutKey(std::string_view text, std::string_view section, std::string_view key);

// The text without every section of the name, each from its header line to
// the next header (its comments and blank lines with it), so that none
// comes into view in its place. nullopt when there is none. Every other
// byte stays as it was.
std::optional<std::string> WithoutSection(std::string_view text, std::string_view section);

// Many entries written in one pass: the same text as WithEntry made for
// each entry in turn (a later entry of a section and key already given
// sets its value again), at the cost of one copy of the text however many
// entries there are, so that a load of 40,000 values is not 40,000 copies
// of the profile.
struct NewEntry {
  std::string section;
  std::string key;
  std::string value;
};
std::string WithEntries(std::string_view text, const std::vector<NewEntry>& entries);

// The text without every section whose name is one of names (each compared
// without the case of ASCII letters), as WithoutSection takes them, in one
// pass.
std::string WithoutSections(std::string_view text, const std::vector<std::string>& names);

// ---- the line scanner the functions above are built on ----

// The line end new lines get: the one that ends the file's first line, so
// that a file keeps one kind of line end; CRLF in a file that has none yet,
// as Windows writes a new file, so that a profile made from empty has the
// same bytes on every platform.
std::string_view LineEndOf(std::string_view text);
bool EndsWithLineEnd(std::string_view text);

struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin == end; }
};

// kKeyWithoutValue: any other text, such as a word without "=".
enum class LineKind { kBlank, kComment, kSection, kEntry, kKeyWithoutValue };
inline bool IsKey(LineKind kind) { return kind == LineKind::kEntry || kind == LineKind::kKeyWithoutValue; }

struct Line {
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // end of its content: the line end (LF, CRLF or CR) excluded
  size_t next = 0;   // first byte of the following line
  LineKind kind = LineKind::kBlank;
  Span name;         // section name or key (with or without a value), blanks trimmed
  Span value;        // entry value as written (quotes kept), blanks trimmed
  bool has_line_end = false;
};

Line ScanLine(std::string_view text, size_t begin);

// Spans come from scanning the same text, so they always lie within it.
inline std::string_view Slice(std::string_view text, Span span) {
  return std::string_view(text.data() + span.begin, span.end - span.begin);
}

// The section's lines: from its header to the next header, and the point
// after its last entry (or its header) where a new entry goes.
struct SectionBody {
  size_t begin = 0;  // first byte after the header line
  size_t end = 0;    // first byte of the next header, or the end of the text
  Line last_key;     // the last line of a key, or the header when it has none
};

std::optional<SectionBody> FindSection(std::string_view text, std::string_view section);

// The value of an entry line as a reader sees it: one pair of quotes off.
std::string_view ValueAsRead(std::string_view text, const Line& line);

// The sections and keys of one text, found once, for reading the same
// version of a profile many times: FindValue and ForEachKey with the same
// results as the functions above, at the cost of a hash lookup. It holds
// spans into the text (which must outlive it and stay put), not copies.
//
// Its memory is bounded by the text's: at most kMaxBytesPerTextByte bytes
// for each byte of text (and kMinBudgetBytes for any text), so that no file
// can make every product's process many times its size. A text of lines so
// short that the full tables would take more (a product of 40,000 keys
// "kN=x", 20,000 products of one key each) gets compact tables instead:
// one number a key and a few a section, the rest read again from the line
// found. A lookup then costs a hash and the scan of a line or two, so that
// a walk over every product (a newest query, a listing) stays linear in
// the text's size. Only a text too dense even for those (hundreds of
// thousands of empty section headers) is looked up by scanning, as the
// functions above do.
class Index {
 public:
  static constexpr size_t kMaxBytesPerTextByte = 3;
  static constexpr size_t kMinBudgetBytes = 64 * 1024;

  // The tables a text gets: the full ones, the compact ones, or none.
  enum class Mode { kFull, kCompact, kScanning };

  // widest caps the mode, so that tests and the fuzzer can hold every
  // mode's results to a scan's on any text. bytes_taken is what the text's
  // other tables already take of the budget (a SectionIndex kept beside).
  explicit Index(std::string_view text, Mode widest = Mode::kFull, size_t bytes_taken = 0);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;
  template <typename Visit>
  void ForEachKey(std::string_view section, Visit visit) const;

  // The hash of a key in its section (key empty: of the section). Names hash
  // without the case of ASCII letters, and with a key drawn once a process,
  // so that no file can hold names made to hash alike.
  static uint32_t NameHash(std::string_view section, std::string_view key);
  // The same in two steps: the section's state once, then each key's hash.
  static uint64_t SectionState(std::string_view section);
  static uint32_t KeyHash(uint64_t section_state, std::string_view key);

  // Whether lookups go through the tables (else they scan the text), and
  // the bytes the tables take.
  bool indexed() const { return mode_ == Mode::kFull; }
  Mode mode() const { return mode_; }
  size_t TableBytes() const;

 private:
  // Offsets into the text: a text the tables cover is shorter than 4 GiB.
  struct Key {
    uint32_t name_begin = 0;
    uint32_t name_end = 0;
    uint32_t value_begin = 0;  // as read, quotes taken off; kNoValue: a key without one
    uint32_t value_end = 0;
    uint32_t section = 0;
    uint32_t hash = 0;
  };
  struct Section {
    uint32_t name_begin = 0;
    uint32_t name_end = 0;
    uint32_t hash = 0;
    uint32_t first_key = 0;
    uint32_t key_count = 0;
  };
  static constexpr uint32_t kNoValue = 0xFFFFFFFF;
  // Sections and keys are found by open addressing: a flat array of
  // numbers + 1 (0 for a free slot), a power of two long, so that a profile
  // of tens of thousands of keys is indexed without an allocation a key.
  // A key is hashed with its section's name, so that a value is found in one
  // lookup. Names hash and compare without the case of ASCII letters.
  static constexpr uint32_t kNoSection = 0xFFFFFFFF;
  std::string_view SectionName(uint32_t section) const;
  std::string_view KeyName(const Key& key) const;
  uint32_t FindSectionNumber(std::string_view section) const;
  const Section* FindSectionEntry(std::string_view section) const;
  bool Collect();
  void BuildTables();

  // The compact tables: the offsets of every section's header line, in
  // file order, and two slot arrays of open addressing, each slot 0 when
  // free, else a number + 1 in its low 27 bits (a text these tables cover
  // is under 128 MiB) and five bits of the name's hash above them, so that
  // most slots of another name are passed over without reading its line.
  bool BuildCompactTables();
  uint32_t CompactSectionHeader(std::string_view section) const;  // the header's offset + 1, or 0
  std::optional<Line> CompactKeyLine(std::string_view section, std::string_view key) const;
  std::string_view HeaderName(uint32_t header_offset) const;
  uint32_t SectionOfLine(uint32_t line_offset) const;  // the header's offset of the section it lies in

  std::string_view text_;
  size_t budget_ = 0;  // the bytes the tables may take
  Mode mode_ = Mode::kFull;
  std::vector<uint32_t> header_lines_;
  std::vector<uint32_t> compact_sections_;  // the first section of each name: its number in header_lines_
  std::vector<uint32_t> compact_keys_;      // the first line of each key in the first section of each name
  std::vector<Section> sections_;
  std::vector<Key> keys_;
  std::vector<uint32_t> section_slots_;  // the first section of each name
  std::vector<uint32_t> key_slots_;      // the first key of each name in each section
};

// The sections of one text found by their headers alone, for the first
// lookups of a version: FindValue and ForEachKey with the same results as
// the functions above, a section found by a hash and its lines scanned. Only
// the lines that begin with "[" are read to make it, so that it costs about
// a memchr over the text, where the Index reads every line and hashes every
// key: a get's read of a profile of 60 MB makes it in a few milliseconds,
// and the gets after it need not read the whole text again, nor wait for
// the Index, until their scans of sections have added up to about as much
// as the Index would have cost (profile_snapshot.h).
//
// Its memory is bounded as the Index's is (kMaxBytesPerTextByte), and an
// Index made beside it is given what remains of the budget; a text of more
// headers than it allows (hundreds of thousands of empty ones) gets none,
// and usable() is false.
class SectionIndex {
 public:
  explicit SectionIndex(std::string_view text);
  SectionIndex(const SectionIndex&) = delete;
  SectionIndex& operator=(const SectionIndex&) = delete;

  bool usable() const { return usable_; }
  // Only when usable. *scanned grows by the bytes of the lines read.
  std::optional<std::string_view> FindValue(std::string_view section, std::string_view key,
                                            size_t* scanned /* in, out */) const;
  template <typename Visit>
  void ForEachKey(std::string_view section, Visit visit, size_t* scanned /* in, out */) const;
  size_t TableBytes() const;

 private:
  struct Header {
    uint32_t line_begin = 0;  // the first byte of the header's line
    uint32_t body_begin = 0;  // the first byte after it
    uint32_t name_begin = 0;
    uint32_t name_end = 0;
  };
  // The lines of the first section of the name, from after its header to
  // the next header (as FindSection's body); empty when there is none.
  Span Body(std::string_view section) const;
  std::string_view Name(uint32_t header) const;

  std::string_view text_;
  bool usable_ = false;
  std::vector<Header> headers_;  // in file order
  std::vector<uint32_t> slots_;  // the first header of each name, as the compact tables' slots
};

template <typename Visit>
void SectionIndex::ForEachKey(std::string_view section, Visit visit, size_t* scanned) const {
  const Span body = Body(section);
  for (size_t pos = body.begin; pos < body.end;) {
    const Line line = ScanLine(text_, pos);
    if (line.kind == LineKind::kEntry) visit(Slice(text_, line.name));
    pos = line.next;
  }
  *scanned += body.end - body.begin;
}

template <typename Visit>
void Index::ForEachKey(std::string_view section, Visit visit) const {
  if (mode_ == Mode::kScanning) {
    ini_text::ForEachKey(text_, section, visit);
    return;
  }
  if (mode_ == Mode::kCompact) {
    const uint32_t header = CompactSectionHeader(section);
    if (header == 0) return;
    for (size_t pos = ScanLine(text_, header - 1).next; pos < text_.size();) {
      const Line line = ScanLine(text_, pos);
      if (line.kind == LineKind::kSection) break;
      if (line.kind == LineKind::kEntry) visit(Slice(text_, line.name));
      pos = line.next;
    }
    return;
  }
  const Section* entry = FindSectionEntry(section);
  if (entry == nullptr) return;
  for (uint32_t i = entry->first_key; i < entry->first_key + entry->key_count; ++i) {
    if (keys_[i].value_begin != kNoValue) visit(KeyName(keys_[i]));
  }
}

template <typename Visit>
void ForEachKey(std::string_view text, std::string_view section, Visit visit) {
  const std::optional<SectionBody> body = FindSection(text, section);
  if (!body) return;
  for (size_t pos = body->begin; pos < body->end;) {
    const Line line = ScanLine(text, pos);
    if (line.kind == LineKind::kEntry) visit(Slice(text, line.name));
    pos = line.next;
  }
}

}  // namespace zdrel::ini_text

#endif  // ZDREL_PRIVATEPROFILE_INI_TEXT_H
