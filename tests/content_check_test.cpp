// The check a writer makes of a file someone else rewrote for it, before
// that file takes the profile's place: every old entry still reads the
// same, and the edit reads as asked.
#include "privateprofile/content_check.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "privateprofile/text_encoding.h"

namespace zdrel::content_check {
namespace {

using namespace std::string_literals;

constexpr char kOld[] =
    "; products\r\n"
    "[Products]\r\nA=1\r\nB=1\r\n"
    "[A]\r\nk=~~first\r\nother = \"quoted\"\r\nbare\r\n  ; set by = hand\r\n"
    "[B]\r\nk=~~b\r\n; a comment\r\n";

// kOld with each of the pairs' first text replaced by the second.
std::string Edited(std::initializer_list<std::pair<std::string_view, std::string_view>> replacements) {
  std::string text = kOld;
  for (const auto& [from, to] : replacements) {
    const size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no " << from;
    else text.replace(at, from.size(), to);
  }
  return text;
}

// Rewrites the service might make of kOld for A/k = ~~second, and ones a
// full disk or a faulty service leaves.
TEST(ContentCheckTest, AcceptsTheEditedProfileAndRefusesEveryOtherContent) {
  struct Case {
    const char* name;
    std::string new_bytes;
    bool holds;
  };
  const std::pair<std::string_view, std::string_view> kEdit{"k=~~first", "k=~~second"};
  const Case cases[] = {
      {"the edit in place", Edited({kEdit}), true},
      {"laid out anew: spacing, line ends, blank lines, what stands before the first section",
       "[Products]\nA = 1\nB=1\n\n[ A ]\nk=~~second\nother=\"quoted\"\nbare\n; set by=hand\n\n"
       "[B]\nk=~~b\n  ; a comment",
       true},
      {"the key's line moved within its section",
       Edited({{"k=~~first\r\n", ""}, {"bare\r\n", "bare\r\nk=~~second\r\n"}}), true},
      {"the old value", kOld, false},
      {"the edit in the wrong section", Edited({{"k=~~b", "k=~~second"}}), false},
      {"another entry's value changed", Edited({kEdit, {"B=1", "B=0"}}), false},
      {"the quotes of a value taken as part of it", Edited({kEdit, {"\"quoted\"", "\"\"quoted\"\""}}), false},
      {"a key without a value given one", Edited({kEdit, {"bare", "bare="}}), false},
      {"an entry added beside the edit", Edited({kEdit, {"k=~~b\r\n", "k=~~b\r\nC=1\r\n"}}), false},
      {"two entries swapped", Edited({kEdit, {"A=1\r\nB=1", "B=1\r\nA=1"}}), false},
      {"a section's name changed", Edited({kEdit, {"[B]", "[b]"}}), false},
      {"a comment cut", Edited({kEdit, {"; a comment\r\n", "; a comm"}}), false},
      {"a comment's words changed", Edited({kEdit, {"set by = hand", "set by = hard"}}), false},
      {"UTF-8 with a mark in place of ANSI", "\xEF\xBB\xBF" + Edited({kEdit}), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsOldContentWithEntry(kOld, c.new_bytes, "A", "k", "~~second"), c.holds) << c.name;
  }
  // A comment that lost its "=" is another comment, even where the words
  // on either side of it were the words left.
  EXPECT_FALSE(HoldsOldContentWithEntry("[A]\r\nk=~~first\r\n; same = ; same\r\n",
                                        "[A]\r\nk=~~second\r\n; same\r\n", "A", "k", "~~second"));
}

// A rewrite cut at any byte (a full disk under a service that reports
// success) is refused, unless all it lost is the last line's end.
TEST(ContentCheckTest, ARewriteCutAnywhereIsRefused) {
  struct Case {
    const char* name;
    std::string old_bytes;
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"a value changed", kOld, "A", "k", "~~second"},
      {"a key added to a section", kOld, "B", "new", "~~added"},
      {"a section added at the end", kOld, "C", "k", "~~c"},
      {"a first entry in a new file", "", "Products", "A", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole = c.old_bytes;
    // Laid out as the service adds entries: the new line ends each time
    // in the same place, after its section's last key or at the end.
    if (std::string_view(c.section) == "A") {
      whole.replace(whole.find("k=~~first"), 9, "k=~~second");
    } else if (std::string_view(c.section) == "B") {
      whole += "new=~~added\r\n";
    } else if (std::string_view(c.section) == "C") {
      whole += "[C]\r\nk=~~c\r\n";
    } else {
      whole = "[Products]\r\nA=1\r\n";
    }
    ASSERT_TRUE(HoldsOldContentWithEntry(c.old_bytes, whole, c.section, c.key, c.value));
    for (size_t length = 0; length < whole.size(); ++length) {
      const bool only_the_last_line_end = length >= whole.size() - 2;
      EXPECT_EQ(HoldsOldContentWithEntry(c.old_bytes, whole.substr(0, length), c.section, c.key, c.value),
                only_the_last_line_end)
          << "cut to " << length << " of " << whole.size() << " bytes";
    }
  }
}

// The service writes a file in its own encoding, which the check reads
// as a reader does; names and values come in Windows-1252.
TEST(ContentCheckTest, ReadsEachEncodingAndTheCallersTextInIt) {
  using text_encoding::Encoding;
  for (const Encoding encoding : {Encoding::kUtf8, Encoding::kUtf16LittleEndian, Encoding::kUtf16BigEndian}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    const auto file = [encoding](std::string_view utf8) {
      return text_encoding::Encode({encoding, std::string(utf8), ""});
    };
    const std::string old_bytes = file("[Caf\xC3\xA9]\r\nk=\xE2\x82\xAC" "1\r\nl=2\r\n");
    const std::string new_bytes = file("[Caf\xC3\xA9]\r\nk=\xE2\x82\xAC" "5\r\nl=2\r\n");
    EXPECT_TRUE(HoldsOldContentWithEntry(old_bytes, new_bytes, "Caf\xE9", "k", "\x80" "5"));
    EXPECT_FALSE(HoldsOldContentWithEntry(old_bytes, new_bytes, "Caf\xE9", "k", "\x80" "1"));
    EXPECT_FALSE(HoldsOldContentWithEntry(old_bytes, new_bytes.substr(0, new_bytes.size() - 8), "Caf\xE9", "k",
                                          "\x80" "5"));
    EXPECT_FALSE(HoldsOldContentWithEntry(old_bytes, "[Caf\xC3\xA9]\r\nk=\xE2\x82\xAC" "5\r\nl=2\r\n"s, "Caf\xE9",
                                          "k", "\x80" "5"))
        << "the file's mark is gone";
  }
}

// A removal: the key, or the section, reads as missing afterwards, and
// every other entry is still there.
TEST(ContentCheckTest, ARemovalLeavesEveryOtherEntry) {
  constexpr std::string_view kSectionA = "[A]\r\nk=~~first\r\nother = \"quoted\"\r\nbare\r\n  ; set by = hand\r\n";
  const std::string without_key = Edited({{"k=~~first\r\n", ""}});
  const std::string without_section = Edited({{kSectionA, ""}});
  EXPECT_TRUE(HoldsOldContentWithEntry(kOld, without_key, "A", "k", std::nullopt));
  EXPECT_FALSE(HoldsOldContentWithEntry(kOld, kOld, "A", "k", std::nullopt));
  EXPECT_FALSE(HoldsOldContentWithEntry(kOld, without_section, "A", "k", std::nullopt));
  EXPECT_TRUE(HoldsOldContentWithEntry(kOld, without_section, "A", std::nullopt, std::nullopt));
  EXPECT_FALSE(HoldsOldContentWithEntry(kOld, without_key, "A", std::nullopt, std::nullopt));
  EXPECT_FALSE(HoldsOldContentWithEntry(kOld, Edited({{kSectionA, ""}, {"B=1\r\n", ""}}), "A", std::nullopt,
                                        std::nullopt));
}

}  // namespace
}  // namespace zdrel::content_check
