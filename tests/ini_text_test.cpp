// Reading and editing initialisation-file text, as a person editing the
// file by hand expects it.
#include "privateprofile/ini_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

namespace zdrel::ini_text {
namespace {

constexpr const char* kHandWritten =
    "; profile written by hand\r\n"
    "\r\n"
    "[ Products ]\r\n"
    "  Alpha = 1  \r\n"
    "beta\t=\t0\r\n"
    "; a comment = not an entry\r\n"
    "Quoted = \"  spaced  \"\r\n"
    "half = \"open\r\n"
    "bare\r\n"
    "single = 'quoted'\r\n"
    "empty =\r\n"
    "eq = a=b\r\n"
    "ALPHA = 2\r\n"
    "[products]\r\n"
    "Gamma = 1\r\n"
    "[Other]\n"
    "k=v\n"
    "last=no line end";

TEST(IniTextTest, FindValueInAHandWrittenFile) {
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"Products", "Alpha", "1"},        // blanks around key and value
      {"PRODUCTS", "alpha", "1"},        // ASCII letters compare without case; first key wins
      {"Products", "beta", "0"},         // tabs are blanks too
      {"Products", "; a comment", std::nullopt},
      {"Products", "Quoted", "  spaced  "},  // one pair of quotes is taken off
      {"Products", "half", "\"open"},
      {"Products", "bare", std::nullopt},  // a key without a value reads as missing
      {"Products", "single", "quoted"},
      {"Products", "empty", ""},
      {"Products", "eq", "a=b"},         // the first "=" ends the key
      {"Products", "Gamma", std::nullopt},  // in the second, shadowed [products]
      {"Other", "k", "v"},               // LF lines among CRLF ones
      {"Other", "last", "no line end"},
      {"Missing", "k", std::nullopt},
      {"Other", "K ", std::nullopt},
      {"Products", "k", std::nullopt},   // a key of another section
      {"Other", "Alpha", std::nullopt},
  };
  // The kept index of a profile must find exactly what the scan finds,
  // with the full tables, the compact ones and none.
  const Index full(kHandWritten);
  const Index compact(kHandWritten, Index::Mode::kCompact);
  const Index scanning(kHandWritten, Index::Mode::kScanning);
  const SectionIndex sections(kHandWritten);
  EXPECT_EQ(compact.mode(), Index::Mode::kCompact);
  ASSERT_TRUE(sections.usable());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    size_t scanned = 0;
    for (const std::optional<std::string_view> value :
         {FindValue(kHandWritten, c.section, c.key), full.FindValue(c.section, c.key),
          compact.FindValue(c.section, c.key), scanning.FindValue(c.section, c.key),
          sections.FindValue(c.section, c.key, &scanned)}) {
      ASSERT_EQ(value.has_value(), c.value.has_value());
      if (value) EXPECT_EQ(std::string(*value), *c.value);
    }
  }
  for (const char* section : {"products", "Other", "Missing"}) {
    std::vector<std::string> scanned;
    std::vector<std::string> listed;
    ForEachKey(kHandWritten, section, [&](std::string_view key) { scanned.emplace_back(key); });
    compact.ForEachKey(section, [&](std::string_view key) { listed.emplace_back(key); });
    EXPECT_EQ(listed, scanned) << section;
    std::vector<std::string> by_sections;
    size_t bytes = 0;
    sections.ForEachKey(section, [&](std::string_view key) { by_sections.emplace_back(key); }, &bytes);
    EXPECT_EQ(by_sections, scanned) << section;
  }
}

// The sections' index reads only the lines that begin with "[" past their
// blanks: on random texts of headers after blanks, after a CR alone and
// inside other lines, brackets without their pair, keys with and without
// values and last lines with or without their line end, it finds every
// value and every list of keys that a scan of the text finds, and tells of
// bytes scanned no more than the text holds a lookup.
TEST(IniTextTest, TheSectionsIndexFindsWhatAScanFinds) {
  std::mt19937 random(4096);
  const char* const pieces[] = {"[S]", " [s] ", "\t[T]x", "[ U ]", "k=1", "K = '2' ", "k", "j=", "; [S]", "",
                                "  ", "m=[x]", "[S", "x[T]", "[]", "[[T]]", "\t \t[U]=k", "=v"};
  const char* const line_ends[] = {"\n", "\r\n", "\r"};
  const char* const sections[] = {"S", "t", "U", "[T", "", "New"};
  const char* const keys[] = {"k", "K", "j", "m", "[S]", "x[T]", "n"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t lines = random() % 12; lines > 0; --lines) {
      text.append(pieces[random() % std::size(pieces)]).append(line_ends[random() % std::size(line_ends)]);
    }
    if (random() % 3 == 0 && !text.empty()) text.pop_back();
    SCOPED_TRACE(::testing::PrintToString(text));
    const SectionIndex index(text);
    ASSERT_TRUE(index.usable());
    for (const char* section : sections) {
      for (const char* key : keys) {
        size_t scanned = 0;
        ASSERT_EQ(index.FindValue(section, key, &scanned), FindValue(text, section, key)) << section << "/" << key;
        ASSERT_LE(scanned, text.size());
      }
      std::vector<std::string> listed;
      std::vector<std::string> scanned_keys;
      size_t scanned = 0;
      index.ForEachKey(section, [&](std::string_view name) { listed.emplace_back(name); }, &scanned);
      ForEachKey(text, section, [&](std::string_view name) { scanned_keys.emplace_back(name); });
      ASSERT_EQ(listed, scanned_keys) << section;
    }
  }
}

TEST(IniTextTest, TheIndexTellsApartNamesThatDifferOnlyInTheCaseBit) {
  // "@" and "`", "[" and "{" differ in the bit that tells a letter's case;
  // only letters fold, in any of a long name's words.
  const std::string text =
      "[A@]\nk=1\n"
      "[Section with a long name]\nKey with a long name=2\n"
      "[s]\nabcdefgh@=3\n"
      "[Zone]\nkeyZ=4\nx[=5\n";
  const Index index(text);
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // null: missing
  };
  const Case cases[] = {
      {"a@", "K", "1"},
      {"a`", "k", nullptr},
      {"SECTION WITH A LONG NAME", "key with a long NAME", "2"},
      {"Section with a long namE", "Key with a long nam", nullptr},
      {"Section with a long name", "Key with a long name ", nullptr},
      {"S", "ABCDEFGH@", "3"},
      {"s", "abcdefgh`", nullptr},
      {"zONE", "KEYz", "4"},  // the last letter folds as the first does
      {"zone", "x{", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    const std::optional<std::string_view> value = index.FindValue(c.section, c.key);
    ASSERT_EQ(value.has_value(), c.value != nullptr);
    if (value) EXPECT_EQ(*value, c.value);
    EXPECT_EQ(value, FindValue(text, c.section, c.key));
  }
}

// Names that differ only outside the letters' case must not hash alike:
// such names, written into a profile by anyone who may write it, would make
// every lookup walk them all. Names of "@" and "`" (which an earlier hash
// folded together) and names of "[" and "{" get as many hashes as names,
// and letters still fold.
// The index takes at most three bytes a byte of text: a text of lines too
// short for the full tables gets the compact ones, one too dense even for
// those is looked up by scanning, all with the same results, and an
// ordinary profile is indexed in full. So does the sections' index.
TEST(IniTextTest, TheIndexStaysWithinThreeBytesAByteOfText) {
  struct Case {
    const char* what;
    std::string text;
    Index::Mode mode;
  };
  std::string equals_lines = "[Products]\r\nP=1\r\n[P]\r\n";
  std::string short_keys = equals_lines;
  std::string ordinary = equals_lines;
  std::string empty_sections = equals_lines;
  for (int i = 0; i < 200000; ++i) equals_lines += "=\r\n";
  for (int i = 0; i < 200000; ++i) short_keys += "k" + std::to_string(i) + "=1\r\n";
  for (int i = 0; i < 20000; ++i) ordinary += "Key" + std::to_string(i) + "=~~a scrambled value of some length\r\n";
  for (int i = 0; i < 200000; ++i) empty_sections += "[]\n";
  for (std::string* text : {&equals_lines, &short_keys, &ordinary, &empty_sections}) *text += "[Last]\r\nk=v\r\n";
  const Case cases[] = {
      {"200,000 lines of \"=\"", equals_lines, Index::Mode::kCompact},
      {"200,000 keys of a few bytes", short_keys, Index::Mode::kCompact},
      {"20,000 keys of a profile's length", ordinary, Index::Mode::kFull},
      {"200,000 empty section headers", empty_sections, Index::Mode::kScanning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Index index(c.text);
    EXPECT_EQ(index.mode(), c.mode);
    EXPECT_LE(index.TableBytes(), std::max(Index::kMinBudgetBytes, Index::kMaxBytesPerTextByte * c.text.size()));
    for (const auto& [section, key] : {std::pair{"P", "k199999"}, std::pair{"P", "Key19999"}, std::pair{"P", ""},
                                      std::pair{"Last", "k"}, std::pair{"Products", "P"}, std::pair{"P", "none"}}) {
      EXPECT_EQ(index.FindValue(section, key), FindValue(c.text, section, key)) << section << "/" << key;
    }
    std::vector<std::string> from_index;
    std::vector<std::string> from_scan;
    index.ForEachKey("Products", [&](std::string_view name) { from_index.emplace_back(name); });
    ForEachKey(c.text, "Products", [&](std::string_view name) { from_scan.emplace_back(name); });
    EXPECT_EQ(from_index, from_scan);
    // The sections' index keeps to the same budget; a text of more headers
    // than it allows gets none.
    const SectionIndex sections(c.text);
    EXPECT_EQ(sections.usable(), c.mode != Index::Mode::kScanning);
    EXPECT_LE(sections.TableBytes(), std::max(Index::kMinBudgetBytes, Index::kMaxBytesPerTextByte * c.text.size()));
    if (!sections.usable()) continue;
    size_t scanned = 0;
    for (const auto& [section, key] : {std::pair{"P", "k199999"}, std::pair{"Last", "k"}, std::pair{"P", "none"}}) {
      EXPECT_EQ(sections.FindValue(section, key, &scanned), FindValue(c.text, section, key)) << section << "/" << key;
    }
  }
}

// Many entries in one pass make the text that WithEntry makes entry after
// entry, and many sections go as WithoutSection takes them one by one: on
// random texts of sections, keys with and without values, comments, blank
// lines and a last line with or without its line end, with entries that
// repeat a key in another case.
TEST(IniTextTest, BatchEditsMakeWhatOneEditAfterAnotherMakes) {
  std::mt19937 random(38);
  const char* const pieces[] = {"[S]", "[s]", "[T]", "[ U ]", "k=1", "K = '2' ", "k", "j=", "; c", "", "  ", "m=x=y",
                                "[S", "=v"};
  const char* const line_ends[] = {"\n", "\r\n", "\r"};
  const char* const sections[] = {"S", "t", "U", "New", "new"};
  const char* const keys[] = {"k", "K", "j", "m", "n", "N2"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::string_view line_end = line_ends[random() % 3];
    for (size_t lines = random() % 9; lines > 0; --lines) text.append(pieces[random() % std::size(pieces)]).append(line_end);
    if (random() % 3 == 0 && !text.empty()) text.resize(text.size() - line_end.size());
    std::vector<NewEntry> entries;
    std::string one_by_one = text;
    for (size_t count = random() % 7; count > 0; --count) {
      entries.push_back({sections[random() % std::size(sections)], keys[random() % std::size(keys)],
                         std::to_string(random() % 100)});
      one_by_one = WithEntry(one_by_one, entries.back().section, entries.back().key, entries.back().value);
    }
    ASSERT_EQ(WithEntries(text, entries), one_by_one) << testing::PrintToString(text);
    std::vector<std::string> names = {sections[random() % std::size(sections)], sections[random() % std::size(sections)]};
    std::string removed = text;
    for (const std::string& name : names) removed = WithoutSection(removed, name).value_or(removed);
    ASSERT_EQ(WithoutSections(text, names), removed) << testing::PrintToString(text);
  }
}

TEST(IniTextTest, OnlyLettersFoldInTheHash) {
  for (const char* pair : {"@`", "[{", "^~"}) {
    SCOPED_TRACE(pair);
    std::set<uint32_t> hashes;
    constexpr int kLength = 12;
    for (uint32_t bits = 0; bits < (1u << kLength); ++bits) {
      std::string name;
      for (int i = 0; i < kLength; ++i) name.push_back(pair[(bits >> i) & 1]);
      hashes.insert(Index::NameHash("S", name));
    }
    EXPECT_GE(hashes.size(), (1u << kLength) - 4) << "of 4096 names";
  }
  EXPECT_EQ(Index::NameHash("Products", "Alpha Beta Gamma"), Index::NameHash("PRODUCTS", "alpha beta GAMMA"));
  EXPECT_NE(Index::NameHash("S", "\xC0"), Index::NameHash("S", "\xE0")) << "beyond ASCII nothing folds";
}

TEST(IniTextTest, LettersBeyondAsciiCompareExactly) {
  const std::string text = "[\xC9t\xC9]\nCl\xC9=1\n";
  EXPECT_TRUE(FindValue(text, "\xC9t\xC9", "Cl\xC9"));
  EXPECT_FALSE(FindValue(text, "\xE9t\xE9", "Cl\xC9"));
  EXPECT_FALSE(FindValue(text, "\xC9t\xC9", "cl\xE9"));
}

TEST(IniTextTest, KeysAreListedInFileOrderFromTheFirstSection) {
  std::string keys;
  ForEachKey(kHandWritten, "products", [&](std::string_view key) { keys.append(key).append(","); });
  EXPECT_EQ(keys, "Alpha,beta,Quoted,half,single,empty,eq,ALPHA,");
  std::string empty_keys;
  ForEachKey("[S]\n=x\n = y\nk=1\n", "S", [&](std::string_view key) { empty_keys.append(key).append(","); });
  EXPECT_EQ(empty_keys, ",,k,") << "listed, as Windows lists them";
}

TEST(IniTextTest, WriteChangesOnlyTheEntry) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  const Case cases[] = {
      {"new file", "", "Products", "Alpha", "1", "[Products]\r\nAlpha=1\r\n"},
      {"replace in place keeps spacing", "[S]\n  k =  old  ; x\n", "S", "K", "new",
       "[S]\n  k =  new\n"},
      {"replace keeps CRLF and neighbours", "; c\r\n[S]\r\na=1\r\nk = old\r\nb=2\r\n", "s", "k", "v",
       "; c\r\n[S]\r\na=1\r\nk = v\r\nb=2\r\n"},
      {"replace a quoted value", "[S]\nk=\"old\"\n", "S", "k", "v", "[S]\nk=v\n"},
      {"replace an empty value", "[S]\nk =\nz=1\n", "S", "k", "v", "[S]\nk =v\nz=1\n"},
      {"a key without a value gets one", "[S]\na=1\n  k  \nk=old\n", "S", "K", "v",
       "[S]\na=1\n  k=v  \nk=old\n"},
      {"append after a key without a value", "[S]\na=1\nk\n\n", "S", "n", "v", "[S]\na=1\nk\nn=v\n\n"},
      {"append after the last entry", "[S]\na=1\n\n; next\n[T]\nb=2\n", "S", "n", "v",
       "[S]\na=1\nn=v\n\n; next\n[T]\nb=2\n"},
      {"append to an empty section", "[S]\n[T]\n", "S", "n", "v", "[S]\nn=v\n[T]\n"},
      {"append in CRLF", "[S]\r\na=1\r\n", "S", "n", "v", "[S]\r\na=1\r\nn=v\r\n"},
      {"append after a last line without line end", "[S]\na=1", "S", "n", "v", "[S]\na=1\nn=v\n"},
      {"first of two equal sections", "[S]\na=1\n[s]\nb=2\n", "S", "b", "3",
       "[S]\na=1\nb=3\n[s]\nb=2\n"},
      {"new section, no blank line added", "[S]\na=1\n", "T", "k", "v", "[S]\na=1\n[T]\nk=v\n"},
      {"new section, file ends blank", "[S]\na=1\n\n", "T", "k", "v", "[S]\na=1\n\n[T]\nk=v\n"},
      {"a last CR is a line end", "x=1\r\n[s]\r", "S", "k", "v", "x=1\r\n[s]\rk=v\r\n"},
      {"a header needs its ]", "[S]\na=1\n[T\nb=2\n", "S", "b", "3", "[S]\na=1\n[T\nb=3\n"},
      {"a last CR before a new section", "[T]\na=1\r", "S", "k", "v", "[T]\na=1\r[S]\nk=v\n"},
      {"new section, no line end", "[S]\r\na=1", "T", "k", "v", "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
      {"CR alone is kept for new lines", "[S]\ra=1\r", "S", "n", "v", "[S]\ra=1\rn=v\r"},
      {"a line without line end, CRLF added", "[S]", "S", "n", "v", "[S]\r\nn=v\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string after = WithEntry(c.before, c.section, c.key, c.value);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(FindValue(after, c.section, c.key).value_or("<missing>"), c.value);
  }
}

// Removing a key or a section takes its lines and keeps every other byte;
// the key or the section then reads as missing, with no older line of it
// coming into view. Nothing to remove is nullopt.
TEST(IniTextTest, RemovalsTakeOnlyTheirLines) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;  // null: the whole section
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"a key between others, CRLF", "[S]\r\na=1\r\nk=v\r\nb=2\r\n", "S", "k", "[S]\r\na=1\r\nb=2\r\n"},
      {"a key in any case, with its twin and its bare line", "[S]\nK=1\nk\nk=2\nz=3\n", "s", "k", "[S]\nz=3\n"},
      {"a key on the last line without line end", "[S]\na=1\nk=v", "S", "k", "[S]\na=1\n"},
      {"a key only in the section read", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "[S]\n[S]\nk=2\n"},
      {"no such key", "[S]\na=1\n", "S", "k", std::nullopt},
      {"no such section for a key", "[T]\nk=1\n", "S", "k", std::nullopt},
      {"a section and its comments, the next kept", "; top\n[S]\na=1\n; mine\n\n[T]\nb=2\n", "S", nullptr,
       "; top\n[T]\nb=2\n"},
      {"every section of the name", "[S]\na=1\n[T]\nb=2\n[s]\nc=3\n", "S", nullptr, "[T]\nb=2\n"},
      {"the last section, no line end", "[T]\nb=2\r\n[S]\na=1", "S", nullptr, "[T]\nb=2\r\n"},
      {"no such section", "[T]\nb=2\n", "S", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> after =
        c.key != nullptr ? WithoutKey(c.before, c.section, c.key) : WithoutSection(c.before, c.section);
    EXPECT_EQ(after, c.after);
    if (!after) continue;
    if (c.key != nullptr) {
      EXPECT_FALSE(FindValue(*after, c.section, c.key).has_value());
    } else {
      EXPECT_FALSE(FindSection(*after, c.section).has_value());
    }
  }
}

TEST(IniTextTest, StructureChangingTextsAreNotWritable) {
  EXPECT_FALSE(IsWritableSection("a]b"));
  EXPECT_FALSE(IsWritableSection("a\nb"));
  EXPECT_FALSE(IsWritableKey("a=b"));
  EXPECT_FALSE(IsWritableKey("a\rb"));
  EXPECT_FALSE(IsWritableValue("a\nb"));
  EXPECT_TRUE(IsWritableValue("a=b]["));
}

// Any bytes at all: reading never fails, and a write keeps every byte it
// does not touch and reads back.
TEST(IniTextTest, ArbitraryBytesReadAndKeepTheirBytes) {
  std::mt19937 random(12345);
  const std::string alphabet = std::string("[]=;\r\n \t\"kSv") + std::string(1, '\0') + "\xff\x80";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& c : text) c = (random() % 3 == 0) ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    SCOPED_TRACE(::testing::PrintToString(text));
    const bool had_key = FindValue(text, "S", "k").has_value();
    ForEachKey(text, "S", [](std::string_view) {});
    const std::string after = WithEntry(text, "S", "k", "v");
    ASSERT_EQ(FindValue(after, "S", "k").value_or("<missing>"), "v");
    if (had_key) continue;  // its old value was replaced, as it should be
    // An added entry keeps the whole old text, in order, around it.
    size_t kept = 0;
    for (char c : after) {
      if (kept < text.size() && text[kept] == c) ++kept;
    }
    EXPECT_EQ(kept, text.size());
  }
}

// Line ends are looked for eight bytes at a time: every line end at every
// offset from every start must be the first one a byte-by-byte look finds,
// among bytes one bit away from CR and LF and bytes with the top bit set.
TEST(IniTextTest, LineEndsAreFoundWhereverTheyFall) {
  const std::string alphabet = std::string("\n\r\x0b\x0c\x0e\x08\x8a\x8d\xff\x80=k", 12) + std::string(1, '\0');
  std::mt19937 random(2718);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % (round % 2 == 0 ? alphabet.size() : 4)];
    SCOPED_TRACE(::testing::PrintToString(text));
    for (size_t begin = 0; begin < text.size(); ++begin) {
      size_t expected = begin;
      while (expected < text.size() && text[expected] != '\n' && text[expected] != '\r') ++expected;
      ASSERT_EQ(ScanLine(text, begin).end, expected) << "from " << begin;
    }
  }
}

}  // namespace
}  // namespace zdrel::ini_text
