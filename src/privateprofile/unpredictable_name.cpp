#include "privateprofile/unpredictable_name.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "privateprofile/system_calls.h"

namespace zdrel::unpredictable_name {
namespace {

uint64_t RotateLeft(uint64_t word, int bits) { return (word << bits) | (word >> (64 - bits)); }

// SipHash-2-4 of one 64-bit word: a keyed function whose outputs tell
// nothing of the key or of the next output to whoever lacks the key.
uint64_t SipHashOfWord(uint64_t key0, uint64_t key1, uint64_t word) {
  uint64_t v0 = key0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = key1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = key1 ^ 0x7465646279746573ull;
  const auto round = [&] {
    v0 += v1; v1 = RotateLeft(v1, 13); v1 ^= v0; v0 = RotateLeft(v0, 32);
    v2 += v3; v3 = RotateLeft(v3, 16); v3 ^= v2;
    v0 += v3; v3 = RotateLeft(v3, 21); v3 ^= v0;
    v2 += v1; v1 = RotateLeft(v1, 17); v1 ^= v2; v2 = RotateLeft(v2, 32);
  };
  const uint64_t length_word = uint64_t{8} << 56;  // the message's length, 8 bytes, and no tail
  for (const uint64_t block : {word, length_word}) {
    v3 ^= block;
    round();
    round();
    v0 ^= block;
  }
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Names are drawn from a key the kernel gives once per process and a count
// of names made, rather than from the kernel at every name: a save makes
// one. The key is drawn by the first thread that needs it; another that
// finds the draw under way takes its name's bytes from the kernel instead
// of waiting, so nothing here ever blocks, and a child forked in the middle
// of a draw goes on taking every name from the kernel.
//
// A forked child keeps the key and the count, and makes the names its parent
// goes on to make. That costs nothing: a name is in use only from its
// exclusive creation to its rename or removal, under the profile's lock, and
// one found in use is passed over for the next.
enum NameKeyState { kNoNameKey, kDrawingNameKey, kNameKeyDrawn };
std::atomic<int> g_name_key_state{kNoNameKey};
uint64_t g_name_key[2];
std::atomic<uint64_t> g_names_made{0};

bool NameKeyDrawn() {
  int state = g_name_key_state.load(std::memory_order_acquire);
  if (state == kNameKeyDrawn) return true;
  if (state != kNoNameKey || !g_name_key_state.compare_exchange_strong(state, kDrawingNameKey)) return false;
  uint64_t key[2];
  if (!system_calls::RandomBytes(key, sizeof key)) {
    g_name_key_state.store(kNoNameKey);
    return false;
  }
  g_name_key[0] = key[0];
  g_name_key[1] = key[1];
  g_name_key_state.store(kNameKeyDrawn, std::memory_order_release);
  return true;
}

// Sixteen bytes no one can predict: from the process's key where it is
// drawn, else from the kernel.
bool UnpredictableBytes(unsigned char (&out_bytes)[16]) {
  if (!NameKeyDrawn()) return system_calls::RandomBytes(out_bytes, sizeof out_bytes);
  const uint64_t made = g_names_made.fetch_add(1, std::memory_order_relaxed);
  const uint64_t halves[2] = {SipHashOfWord(g_name_key[0], g_name_key[1], made * 2),
                              SipHashOfWord(g_name_key[0], g_name_key[1], made * 2 + 1)};
  std::memcpy(out_bytes, halves, sizeof halves);
  return true;
}

}  // namespace

bool Append(std::string* name) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t kLength = 12;
  unsigned char random[16];
  if (!UnpredictableBytes(random)) return false;
  for (size_t i = 0; i < kLength; ++i) name->push_back(kAlphabet[random[i] % (sizeof kAlphabet - 1)]);
  return true;
}

}  // namespace zdrel::unpredictable_name
