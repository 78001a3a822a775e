// Record texts, the scrambler and the unwrapping of entry texts.
#include "storedvalue/stored_value.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <cstring>
#include <string>

namespace zdrel {
namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string Unwrapped(const std::string& entry, const std::string& key_name) {
  char record[kTextArea];
  EXPECT_TRUE(UnwrapStoredValue(entry.c_str(), key_name.c_str(), record));
  return record;
}

TEST(StoredValueTest, KnownAnswers) {
  struct Case {
    const char* key_name;
    const char* record_text;
    unsigned char lead;
    const char* stored_hex;
  };
  const Case cases[] = {
      {"Income", "Smith[812]", 'A', "7E 7E 41 38 50 4C 61 56 3E FB F6 FB 42"},
      {"income", "Smith[812]", 'A', "7E 7E 41 38 50 4C 61 56 3E FB F6 FB 42"},
      {"Date", "4/30/96[1000000000]", ' ',
       "7E 7E 20 F8 F3 F8 F4 F3 FE 2A 4F F6 24 F4 F4 F4 F4 F4 F4 F4 F4 41"},
      {"K", "[0]", 127, "7E 7E 7F 46 FB 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key_name) + " " + c.record_text);
    char stored[kTextArea];
    ASSERT_TRUE(WrapStoredValueWithLead(c.record_text, c.key_name, c.lead, stored));
    EXPECT_EQ(Hex(stored), c.stored_hex);
    EXPECT_EQ(Unwrapped(stored, c.key_name), c.record_text);
  }
}

TEST(StoredValueTest, RecordTextAndItsLimit) {
  char record[kTextArea];
  ASSERT_TRUE(RecordText("Smith", 812, record));
  EXPECT_STREQ(record, "Smith[812]");
  ASSERT_TRUE(RecordText("", 4294967295u, record));
  EXPECT_STREQ(record, "[4294967295]");
  // 240 characters and a ten-digit timestamp make 252: the most that fits.
  const std::string longest(240, 'v');
  ASSERT_TRUE(RecordText(longest.c_str(), 1000000000u, record));
  EXPECT_EQ(std::string(record).size(), kMaxRecordText);
  EXPECT_FALSE(RecordText((longest + "v").c_str(), 1000000000u, record));
  EXPECT_TRUE(RecordText((longest + "v").c_str(), 999999999u, record));
}

// Both wraps, the drawn lead's and the chosen one's, at exactly their
// limits and one past them.
TEST(StoredValueTest, WrapRefusesWhatCannotBeStored) {
  using Wrap = bool (*)(const char*, const char*, char (&)[kTextArea]);
  const Wrap wraps[] = {
      WrapStoredValue,
      [](const char* record, const char* key, char (&out)[kTextArea]) {
        return WrapStoredValueWithLead(record, key, 'Q', out);
      },
  };
  const std::string longest_record(kMaxRecordText, 'x');
  const std::string longest_key(kMaxScrambleKey, 'k');
  struct Case {
    const char* what;
    std::string record;
    std::string key;
    bool wrapped;
  };
  const Case cases[] = {
      {"an empty key name", "x[1]", "", false},
      {"the longest record", longest_record, "k", true},
      {"a record one past the longest", longest_record + "x", "k", false},
      {"the longest key name", "x[1]", longest_key, true},
      {"a key name one past the longest", "x[1]", longest_key + "k", false},
      {"both the longest", longest_record, longest_key, true},
  };
  for (size_t wrap = 0; wrap < std::size(wraps); ++wrap) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (wrap == 0 ? ", drawn lead" : ", chosen lead"));
      char stored[kTextArea + 1];
      std::memset(stored, '#', sizeof stored);
      EXPECT_EQ(wraps[wrap](c.record.c_str(), c.key.c_str(), *reinterpret_cast<char(*)[kTextArea]>(stored)),
                c.wrapped);
      EXPECT_EQ(stored[kTextArea], '#') << "written past the area";
      if (!c.wrapped) continue;
      EXPECT_EQ(std::string(stored).size(), c.record.size() + 3);
      char record[kTextArea];
      ASSERT_TRUE(UnwrapStoredValue(stored, c.key.c_str(), record));
      EXPECT_EQ(record, c.record);
    }
  }
}

// Random record texts of bytes 32 to 255 under random key names of bytes 1 to
// 255, the awkward ones ("{", "|", "}", "~", bytes above 224) over-drawn.
TEST(StoredValueTest, EveryWrappedTextUnwrapsUnderTheKeyNameInAnyCase) {
  std::mt19937 random(2024);
  const std::string awkward = "{|}~\xE0\xE9\xF0\xFF";
  for (int round = 0; round < 3000; ++round) {
    std::string key_name(1 + random() % 20, 'k');
    for (char& c : key_name) c = random() % 4 == 0 ? awkward[random() % awkward.size()] : static_cast<char>(1 + random() % 255);
    std::string record(random() % (kMaxRecordText + 1), 'r');
    for (char& c : record) c = random() % 4 == 0 ? awkward[random() % awkward.size()] : static_cast<char>(32 + random() % 224);
    char stored[kTextArea];
    ASSERT_TRUE(WrapStoredValue(record.c_str(), key_name.c_str(), stored));
    ASSERT_EQ(std::string(stored).size(), record.size() + 3);
    for (unsigned char c : std::string(stored).substr(3)) ASSERT_GE(c, 32);
    std::string other_case = key_name;
    for (char& c : other_case) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    ASSERT_EQ(Unwrapped(stored, key_name), record) << Hex(key_name);
    ASSERT_EQ(Unwrapped(stored, other_case), record) << Hex(key_name);
  }
}

TEST(StoredValueTest, LeadCharactersMakeRepeatedWritesDiffer) {
  std::set<std::string> stored_texts;
  std::set<unsigned char> leads;
  for (int i = 0; i < 2000; ++i) {
    char stored[kTextArea];
    ASSERT_TRUE(WrapStoredValue("Smith[812]", "Income", stored));
    stored_texts.insert(stored);
    leads.insert(static_cast<unsigned char>(stored[2]));
    EXPECT_EQ(Unwrapped(stored, "INCOME"), "Smith[812]");
  }
  EXPECT_EQ(leads.size(), 96u) << "every lead character from 32 to 127 is drawn";
  EXPECT_EQ(*leads.begin(), 32);
  EXPECT_EQ(*leads.rbegin(), 127);
  EXPECT_EQ(stored_texts.size(), 96u);
}

TEST(StoredValueTest, LeadCharacterDoesNotDisturbTheHostsRand) {
  std::srand(99);
  const int first = std::rand();
  std::srand(99);
  char stored[kTextArea];
  for (int i = 0; i < 10; ++i) WrapStoredValue("x[1]", "k", stored);
  EXPECT_EQ(std::rand(), first);
}

// With the key name "B#" (key bytes 194 and 163) the byte that ends a record text decides, through
// the byte before it, whether the last stored byte is a space: some lead
// characters lead there, others do not, and the writer must pick the others.
TEST(StoredValueTest, AStoredTextNeverEndsInASpaceWhenALeadAvoidsIt) {
  const char* const key_name = "B#";
  const char* const record = "Jones[1700000000]";
  int leads_ending_in_space = 0;
  for (unsigned lead = 32; lead < 128; ++lead) {
    char stored[kTextArea];
    ASSERT_TRUE(WrapStoredValueWithLead(record, key_name, static_cast<unsigned char>(lead), stored));
    if (std::string(stored).back() == ' ') ++leads_ending_in_space;
  }
  ASSERT_GT(leads_ending_in_space, 0) << "the case must force the mend";
  ASSERT_LT(leads_ending_in_space, 96);
  for (int i = 0; i < 500; ++i) {
    char stored[kTextArea];
    ASSERT_TRUE(WrapStoredValue(record, key_name, stored));
    ASSERT_NE(std::string(stored).back(), ' ');
    ASSERT_EQ(Unwrapped(stored, key_name), record);
  }
  // Under "#" every key byte turns "]" into a space: nothing better exists.
  char stored[kTextArea];
  ASSERT_TRUE(WrapStoredValue(record, "#", stored));
  EXPECT_EQ(std::string(stored).back(), ' ');
}

TEST(StoredValueTest, EntryTextsReadAsRecordTexts) {
  struct Case {
    std::string entry;
    std::string value;
    uint32_t timestamp;
    bool has_timestamp;
  };
  char stored_a_b[kTextArea];
  ASSERT_TRUE(WrapStoredValueWithLead("a[b[77]", "k", 'Q', stored_a_b));
  const Case cases[] = {
      {"Jones[700]", "Jones", 700, true},
      {"Jones", "Jones", 0, false},
      {"x[y", "x", 0, true},
      {"[ +12]", "", 12, true},
      {"v[-1]", "v", 4294967295u, true},
      {"v[4294967296]", "v", 0, true},  // modulo 2 to the power 32
      {"v[12x3]", "v", 12, true},
      {"~~", "", 0, false},               // the marker alone: no lead character
      {"~~Q", "", 0, false},              // a lead character only
      {"~", "~", 0, false},
      {"", "", 0, false},
      {stored_a_b, "a[b", 77, true},      // the last "[" splits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string record = Unwrapped(c.entry, "k");
    const SplitRecord split = SplitRecordText(record.c_str());
    EXPECT_EQ(record.substr(0, split.value_length), c.value);
    EXPECT_EQ(split.timestamp, c.timestamp);
    EXPECT_EQ(split.has_timestamp, c.has_timestamp);
    // A newest query reads the timestamp alone, from the end of the text.
    ScrambleKey key;
    ASSERT_TRUE(MakeScrambleKey("k", &key));
    EXPECT_EQ(StoredTimestamp(c.entry.c_str(), c.entry.size(), key), c.timestamp);
    SelectedKeyBytes selected;
    SelectKeyBytes(key, &selected);
    EXPECT_EQ(StoredTimestamp(c.entry.c_str(), c.entry.size(), selected), c.timestamp);
  }
}

// A newest query reads a scrambled entry's timestamp from the end of the
// stored text without unscrambling the rest; it must read what a split of
// the whole record reads, whatever stands between the brackets.
TEST(StoredValueTest, AScrambledTimestampReadsAsTheWholeRecordReadsIt) {
  const char* const records[] = {"v[12]", "v[ 12]", "v[ +12]", "v[12x3]", "v[-1]", "v[4294967296]", "v[]",
                                 "v[x12]", "a[b[77]", "a]b[78]", "[9]", "v[ - 5]", "v[0012]"};
  ScrambleKey key;
  ASSERT_TRUE(MakeScrambleKey("Income", &key));
  SelectedKeyBytes selected;
  SelectKeyBytes(key, &selected);
  for (const char* record : records) {
    SCOPED_TRACE(record);
    char stored[kTextArea];
    ASSERT_TRUE(WrapStoredValueWithLead(record, "Income", 'Q', stored));
    const SplitRecord split = SplitRecordText(record);
    EXPECT_EQ(Unwrapped(stored, "Income"), record);
    EXPECT_EQ(StoredTimestamp(stored, std::strlen(stored), key), split.timestamp);
    EXPECT_EQ(StoredTimestamp(stored, std::strlen(stored), selected), split.timestamp);
  }
}

TEST(StoredValueTest, ReadingStopsAtTheEntryLimit) {
  // A longer text than the read gives is taken as its first 255 characters.
  const std::string entry = std::string(300, 'z');
  EXPECT_EQ(Unwrapped(entry, "k"), std::string(kMaxEntryText, 'z'));
  char record[kTextArea];
  EXPECT_FALSE(UnwrapStoredValue("~~abc", "", record)) << "no key to unscramble with";
}

TEST(StoredValueTest, ControlBytesComeBackMoved) {
  const unsigned char text[] = {'a', 9, 'b'};
  ScrambleKey key;
  ASSERT_TRUE(MakeScrambleKey("k", &key));
  unsigned char scrambled[3];
  unsigned char back[3];
  ScrambleText(text, 3, key, scrambled);
  UnscrambleText(scrambled, 3, key, back);
  EXPECT_EQ(back[1], 233);
  EXPECT_EQ(back[2], 'b');
}

}  // namespace
}  // namespace zdrel
