// Generates profiles as people edit them by hand, from a seed, and prints
// every result of reading and writing each one: through the private-profile
// calls directly and through the public functions. The same program is built
// natively (our layer) and for Windows (kernel32's calls, the module); the
// two outputs must be the same line for line.
//
//   hand_edited_profiles SEED COUNT
//   hand_edited_profiles --loaded DIRECTORY COUNT
//
// The second form reads profiles the zdrel tool wrote natively from
// documents (DIRECTORY/0.ini and on): what a load makes must read the same
// through both services, whatever the document held.
//
// Each profile's block starts with the profile in full, escaped, so that a
// difference can be turned into a fixed test case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "profile/private_profile.h"
#include "profile/registry.h"
#include "test_support.h"
#include "zdrel32.h"

namespace {

using zdrel::kProfileFileName;

// One generator for both builds: the C library's rand() differs between them.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  uint32_t Below(uint32_t bound) { return Next() % bound; }
  bool OneIn(uint32_t odds) { return Below(odds) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

std::string g_profile_path;
uint32_t g_started = 0;

void WriteProfile(const std::string& bytes) {
  std::FILE* file = std::fopen(g_profile_path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::printf("cannot write %s\n", g_profile_path.c_str());
    std::exit(2);
  }
  std::fclose(file);
}

std::string Escaped(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 32 || c > 126 || c == '"' || c == '\\') {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// ---- the profile a person might have written ----

const char* const kProducts[] = {"Alpha", "Beta", "Gamma", "Word Pro"};
const char* const kKeys[] = {"City", "Income", "Name", "Start"};

std::string CaseVariant(Random& random, const std::string& name) {
  std::string variant = name;
  const uint32_t how = random.Below(4);
  for (char& c : variant) {
    if (how == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (how == 2 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (how == 3 && random.OneIn(2) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 32;
  }
  return variant;
}

std::string Blanks(Random& random) {
  const char* const blanks[] = {"", "", "", " ", "  ", "\t", " \t "};
  return random.Pick(blanks);
}

class ProfileWriter {
 public:
  explicit ProfileWriter(Random& random) : random_(random) {
    const char* const line_ends[] = {"\r\n", "\n", "\r"};
    line_end_ = random_.Pick(line_ends);
    mixed_ = random_.OneIn(5);
  }

  std::string Make() {
    if (random_.OneIn(4)) Comment();
    Section("Products");
    for (const char* product : kProducts) {
      if (random_.OneIn(4)) continue;
      Noise();
      Entry(product, EnrolmentValue());
    }
    const uint32_t sections = 1 + random_.Below(5);
    for (uint32_t i = 0; i < sections; ++i) {
      const bool again = random_.OneIn(6);  // a second section of a name already used
      Section(again ? "Products" : random_.Pick(kProducts));
      const uint32_t entries = random_.Below(6);
      for (uint32_t j = 0; j < entries; ++j) {
        Noise();
        Entry(random_.Pick(kKeys), RecordValue());
      }
    }
    if (random_.OneIn(3) && !text_.empty()) {
      while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r')) text_.pop_back();
    }
    return text_;
  }

 private:
  void EndLine() {
    if (mixed_) {
      const char* const line_ends[] = {"\r\n", "\n", "\r"};
      text_ += random_.Pick(line_ends);
    } else {
      text_ += line_end_;
    }
  }
  void Comment() {
    const char* const comments[] = {"; written by hand", ";City=Nowhere", "  ; indented = yes"};
    text_ += random_.Pick(comments);
    EndLine();
  }
  void Noise() {
    switch (random_.Below(12)) {
      case 0: EndLine(); break;                                            // blank line
      case 1: Comment(); break;
      case 2: text_ += Blanks(random_) + random_.Pick(kKeys) + Blanks(random_); EndLine(); break;  // no "="
      case 3: text_ += Blanks(random_) + random_.Pick(kProducts); EndLine(); break;
      case 4:
        // An empty key. Not as a section's first key: Wine's service then
        // lists no key of the section at all, where ours lists them all.
        if (keys_in_section_ > 0) {
          text_ += "=orphan";
          EndLine();
        }
        break;
      default: break;
    }
  }
  void Section(const std::string& name) {
    const char* const tails[] = {"", "", "", " ; comment", " trailing text", "x"};
    text_ += Blanks(random_) + "[" + Blanks(random_) + CaseVariant(random_, name) + Blanks(random_);
    text_ += random_.OneIn(12) ? "" : std::string("]") + random_.Pick(tails);
    EndLine();
    keys_in_section_ = 0;
  }
  void Entry(const std::string& key, const std::string& value) {
    text_ += Blanks(random_) + CaseVariant(random_, key) + Blanks(random_) + "=" + Blanks(random_);
    text_ += Quoted(value) + Blanks(random_);
    EndLine();
    ++keys_in_section_;
  }
  std::string Quoted(const std::string& value) {
    switch (random_.Below(8)) {
      case 0: return "\"" + value + "\"";
      case 1: return "'" + value + "'";
      case 2: return "\"" + value;
      default: return value;
    }
  }
  std::string EnrolmentValue() {
    const char* const values[] = {"1", "1", "1", "0", "01", "+1", "0x1", "0b1", "0o1", "0X1",
                                  "1x", "2", "", "4294967297", "-4294967295", "4294967296",
                                  "one", " 1 ", "-1", "0x01", "010"};
    return random_.Pick(values);
  }
  std::string RecordValue() {
    const char* const texts[] = {"Smith", "Jones", "12.5", "3/4/1999", "", "a=b", "\"in quotes\"",
                                 "x ; not a comment", "1/2", "-7e3", "M\xFCnchen", "caf\xE9"};
    std::string value = random_.Pick(texts);
    if (!random_.OneIn(4)) value += "[" + std::to_string(1700000000 + random_.Below(50)) + "]";
    return value;
  }

  Random& random_;
  std::string text_;
  const char* line_end_;
  bool mixed_ = false;
  int keys_in_section_ = 0;
};

// Some profiles are saved as Notepad saves them: UTF-8 with a byte-order
// mark, or UTF-16 ("Unicode"). The generated text's bytes beyond ASCII are
// Latin-1 letters, the same code points in Windows-1252 and Unicode.
std::string WithMark(Random& random, const std::string& text) {
  const uint32_t kind = random.Below(8);
  if (kind > 1) return text;
  std::string encoded = kind == 0 ? "\xEF\xBB\xBF" : "\xFF\xFE";
  for (unsigned char c : text) {
    if (kind == 1) {
      encoded.push_back(static_cast<char>(c));
      encoded.push_back('\0');
    } else if (c < 0x80) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back(static_cast<char>(0xC0 | (c >> 6)));
      encoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return encoded;
}

// ---- what is printed of each profile ----

void PrintStamp(uint32_t timestamp) {
  if (timestamp >= g_started && timestamp <= static_cast<uint32_t>(std::time(nullptr)) + 1) {
    std::printf(" at now");
  } else {
    std::printf(" at %lu", static_cast<unsigned long>(timestamp));
  }
}

std::vector<std::string> SectionNames() {
  std::vector<std::string> names = {"Products", "PRODUCTS", "products"};
  for (const char* product : kProducts) names.push_back(product);
  names.push_back("ALPHA");
  return names;
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const char* product : kProducts) names.push_back(product);
  for (const char* key : kKeys) names.push_back(key);
  names.push_back("CITY");
  names.push_back("Missing");
  return names;
}

void PrintKeyList(const std::string& section, uint32_t size) {
  std::vector<char> list(size + 1, 'x');
  const uint32_t result =
      GetPrivateProfileStringA(section.c_str(), nullptr, "", list.data(), size, kProfileFileName);
  std::printf("keys [%s] (%u) -> %u", section.c_str(), size, result);
  // Only the bytes the result counts are the service's answer; what lies
  // after a cut list differs between services.
  for (uint32_t at = 0; at < result && at < size;) {
    const std::string name(list.data() + at);
    std::printf(" %s", Escaped(name).c_str());
    at += static_cast<uint32_t>(name.size()) + 1;
  }
  std::printf("\n");
}

void PrintLayerReads() {
  for (const std::string& section : SectionNames()) {
    PrintKeyList(section, 256);
    PrintKeyList(section, 4 + static_cast<uint32_t>(section.size()));
    for (const std::string& key : KeyNames()) {
      char text[256];
      const uint32_t count = GetPrivateProfileStringA(section.c_str(), key.c_str(), "dflt", text,
                                                      sizeof text, kProfileFileName);
      const unsigned int number = GetPrivateProfileIntA(section.c_str(), key.c_str(), 7, kProfileFileName);
      // A stored text holds a random lead character: its marker is enough.
      if (std::strncmp(text, "~~", 2) == 0) std::strcpy(text, "~~(stored)");
      std::printf("read [%s] %s -> %u %s int %u\n", section.c_str(), key.c_str(), count,
                  Escaped(text).c_str(), number);
    }
  }
}

void PrintPublicReads() {
  for (const char* product : kProducts) {
    for (const char* key : kKeys) {
      char text[256] = "untouched";
      uint32_t timestamp = 12345;
      const int32_t result = UP_GetSpecificString(product, key, text, sizeof text, &timestamp);
      std::printf("get %s/%s -> %d %s", product, key, static_cast<int>(result), Escaped(text).c_str());
      PrintStamp(timestamp);
      int32_t a = -7, b = -7, c = -7;
      const int32_t date = UP_GetSpecificDate(product, key, &a, &b, &c, nullptr);
      std::printf(" date %d %ld %ld %ld\n", static_cast<int>(date), static_cast<long>(a),
                  static_cast<long>(b), static_cast<long>(c));
    }
  }
  for (const char* key : kKeys) {
    char text[256] = "untouched";
    char product[256] = "untouched";
    const int32_t result = UP_GetNewestString(key, text, sizeof text, product, sizeof product);
    std::printf("newest %s -> %d %s from %s\n", key, static_cast<int>(result),
                Escaped(text).c_str(), Escaped(product).c_str());
  }
}

void PrintEverything() {
  PrintLayerReads();
  PrintPublicReads();
}

// Writes of the kinds the library makes, then everything read again. A
// profile gets at most one write stamped with the clock: two could fall in
// one second on one platform and in two on the other, and the newest of
// them would differ.
void WriteSome(Random& random, bool* clock_stamp_used) {
  for (int i = 0; i < 3; ++i) {
    const char* product = random.Pick(kProducts);
    const char* key = random.Pick(kKeys);
    switch (random.Below(4)) {
      case 0:
        std::printf("register %s -> %d\n", product, static_cast<int>(UP_RegisterProduct(product)));
        break;
      case 1:
        std::printf("withdraw %s -> %d\n", product, static_cast<int>(UP_UnRegisterProduct(product)));
        break;
      case 2:
        if (!*clock_stamp_used) {
          *clock_stamp_used = true;
          std::printf("set %s/%s -> %d\n", product, key,
                      static_cast<int>(UP_SetSpecificString(product, key, "written")));
          break;
        }
        [[fallthrough]];
      default:
        std::printf("layer write [%s] %s -> %d\n", product, key,
                    WritePrivateProfileStringA(product, key, "plain[1700000100]", kProfileFileName) != 0);
        break;
    }
  }
}

// ---- a profile the tool loaded ----

std::string FileBytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::printf("cannot read %s\n", path.c_str());
    std::exit(2);
  }
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

// The names of a section's keys, however many: a list cut short (the
// result the buffer's size minus 2) is read again with a larger buffer.
std::vector<std::string> KeysOf(const std::string& section) {
  for (uint32_t size = 4096;; size *= 4) {
    std::vector<char> list(size);
    const uint32_t result =
        GetPrivateProfileStringA(section.c_str(), nullptr, "", list.data(), size, kProfileFileName);
    if (result + 2 == size) continue;
    std::vector<std::string> names;
    for (uint32_t at = 0; at < result;) {
      names.emplace_back(list.data() + at);
      at += static_cast<uint32_t>(names.back().size()) + 1;
    }
    return names;
  }
}

// The same name with the case of every letter turned, the Windows-1252
// letters beyond ASCII included: names are found whatever their case.
std::string CaseTurned(const std::string& name) {
  std::string turned = name;
  for (char& c : turned) {
    const auto byte = static_cast<unsigned char>(c);
    const bool ascii_letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
    const bool latin_letter = byte >= 0xC0 && byte != 0xD7 && byte != 0xF7 && byte != 0xDF && byte != 0xFF;
    if (ascii_letter || latin_letter) c = static_cast<char>(byte ^ 0x20);
  }
  return turned;
}

void PrintNumber(double number) {
  unsigned char bytes[sizeof number];
  std::memcpy(bytes, &number, sizeof number);
  std::printf(" number 0x");
  for (size_t i = sizeof number; i-- > 0;) std::printf("%02X", bytes[i]);
}

void PrintSpecificReads(const std::string& product, const std::string& key) {
  char entry[256];
  const uint32_t count =
      GetPrivateProfileStringA(product.c_str(), key.c_str(), "dflt", entry, sizeof entry, kProfileFileName);
  std::printf("entry [%s] %s -> %u %s\n", Escaped(product).c_str(), Escaped(key).c_str(), count,
              Escaped(entry).c_str());
  char text[256] = "untouched";
  uint32_t timestamp = 12345;
  const int32_t result = UP_GetSpecificString(product.c_str(), key.c_str(), text, sizeof text, &timestamp);
  std::printf("  get -> %d %s at %lu", static_cast<int>(result), Escaped(text).c_str(),
              static_cast<unsigned long>(timestamp));
  int32_t a = -7, b = -7, c = -7;
  timestamp = 12345;
  const int32_t date = UP_GetSpecificDate(product.c_str(), key.c_str(), &a, &b, &c, &timestamp);
  std::printf(" date %d %ld %ld %ld at %lu", static_cast<int>(date), static_cast<long>(a),
              static_cast<long>(b), static_cast<long>(c), static_cast<unsigned long>(timestamp));
  double number = -7.0;
  timestamp = 12345;
  const int32_t double_result = UP_GetSpecificDouble(product.c_str(), key.c_str(), &number, &timestamp);
  std::printf(" double %d", static_cast<int>(double_result));
  PrintNumber(number);
  std::printf(" at %lu\n", static_cast<unsigned long>(timestamp));
}

void PrintNewestReads(const std::string& key) {
  char text[256] = "untouched";
  char product[256] = "untouched";
  const int32_t result = UP_GetNewestString(key.c_str(), text, sizeof text, product, sizeof product);
  std::printf("newest %s -> %d %s from %s", Escaped(key).c_str(), static_cast<int>(result),
              Escaped(text).c_str(), Escaped(product).c_str());
  int32_t a = -7, b = -7, c = -7;
  std::strcpy(product, "untouched");
  const int32_t date = UP_GetNewestDate(key.c_str(), &a, &b, &c, product, sizeof product);
  std::printf(" date %d %ld %ld %ld from %s", static_cast<int>(date), static_cast<long>(a),
              static_cast<long>(b), static_cast<long>(c), Escaped(product).c_str());
  double number = -7.0;
  std::strcpy(product, "untouched");
  const int32_t double_result = UP_GetNewestDouble(key.c_str(), &number, product, sizeof product);
  std::printf(" double %d", static_cast<int>(double_result));
  PrintNumber(number);
  std::printf(" from %s\n", Escaped(product).c_str());
}

// Every product listed, enrolled or not, each key of its section (and the
// key with its case turned), and the newest value of every key any
// product has.
void PrintLoadedReads() {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const std::string& product : KeysOf("Products")) {
    const unsigned int number = GetPrivateProfileIntA("Products", product.c_str(), 7, kProfileFileName);
    std::printf("product %s int %u\n", Escaped(product).c_str(), number);
    for (const std::string& key : KeysOf(product)) {
      PrintSpecificReads(product, key);
      if (CaseTurned(key) != key) PrintSpecificReads(CaseTurned(product), CaseTurned(key));
      if (seen.insert(key).second) keys.push_back(key);
    }
  }
  for (const std::string& key : keys) PrintNewestReads(key);
}

int ReadLoadedProfiles(const std::string& directory, int count) {
  for (int n = 0; n < count; ++n) {
    const std::string profile = FileBytes(directory + "/" + std::to_string(n) + ".ini");
    std::printf("== loaded %d %s\n", n, Escaped(profile).c_str());
    WriteProfile(profile);
    PrintLoadedReads();
  }
  std::remove(g_profile_path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "--loaded") == 0)) {
    std::fprintf(stderr, "usage: %s SEED COUNT\n       %s --loaded DIRECTORY COUNT\n", argv[0], argv[0]);
    return 2;
  }
  g_profile_path = zdrel::testing::ProfilePath();
  if (argc == 4) return ReadLoadedProfiles(argv[2], std::atoi(argv[3]));
  const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  const int count = std::atoi(argv[2]);
  g_started = static_cast<uint32_t>(std::time(nullptr));
  Random random(seed);
  for (int n = 0; n < count; ++n) {
    const std::string profile = WithMark(random, ProfileWriter(random).Make());
    std::printf("== profile %d %s\n", n, Escaped(profile).c_str());
    WriteProfile(profile);
    PrintEverything();
    if (n % 3 == 0) {  // every third profile is also written, twice
      bool clock_stamp_used = false;
      for (int round = 0; round < 2; ++round) {
        WriteSome(random, &clock_stamp_used);
        PrintEverything();
      }
    }
  }
  std::remove(g_profile_path.c_str());
  return 0;
}
