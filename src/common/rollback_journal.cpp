/*
 * Packs and checks the fixed 24 bytes that stand before the old content in a journal. MakeHeader
 * records the content's length and checksum; ReadJournal computes both again from the bytes it is
 * given and reports old content only when they agree. No state is kept between calls.
 */
#include "common/rollback_journal.h"

#include <cstring>

namespace zdrel::rollback_journal {
namespace {

constexpr char kMagic[] = "ZDRELJRN";
constexpr size_t kMagicSize = sizeof kMagic - 1;

void PutNumber(uint64_t number, unsigned char* out_bytes) {
  for (int index = 0; index < 8; ++index) out_bytes[index] = static_cast<unsigned char>(number >> (8 * index));
}

uint64_t GetNumber(const unsigned char* bytes) {
  uint64_t number = 0;
  for (int index = 7; index >= 0; --index) number = (number << 8) | bytes[index];
  return number;
}

uint64_t Mix(uint64_t state) {
  state ^= state >> 33;
  state *= 0xFF51AFD7ED558CCDull;
  state ^= state >> 33;
  return state;
}

// Not a secret, only a check that no byte of a torn write goes unnoticed:
// eight bytes at a time, each word mixed into the state.
uint64_t Checksum(std::string_view bytes) {
  uint64_t state = 0x9E3779B97F4A7C15ull ^ bytes.size();
  size_t index = 0;
  for (; index + 8 <= bytes.size(); index += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + index, 8);
    state = Mix(state ^ word) * 0xC4CEB9FE1A85EC53ull;
  }
  uint64_t tail = 0;
  // An empty text may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (index < bytes.size()) std::memcpy(&tail, bytes.data() + index, bytes.size() - index);
  return Mix(Mix(state ^ tail ^ (uint64_t{bytes.size() - index} << 56)));
}

}  // namespace

void MakeHeader(std::string_view old_content, unsigned char (&out_header)[kHeaderSize]) {
  std::memcpy(out_header, kMagic, kMagicSize);
  PutNumber(old_content.size(), out_header + 8);
  PutNumber(Checksum(old_content), out_header + 16);
}

bool ReadJournal(std::string_view journal, std::string_view* out_old_content) {
  if (journal.size() < kHeaderSize || std::memcmp(journal.data(), kMagic, kMagicSize) != 0) return false;
  const auto* header = reinterpret_cast<const unsigned char*>(journal.data());
  const uint64_t length = GetNumber(header + 8);
  // The size test above keeps this subtraction from wrapping. Old content of 100 bytes makes a
  // journal of 124; cut to 90, it leaves 66, which is not 100.
  if (length != journal.size() - kHeaderSize) return false;
  // A view into the journal's own bytes, so it lasts only as long as they do.
  const std::string_view old_content = journal.substr(kHeaderSize);
  if (Checksum(old_content) != GetNumber(header + 16)) return false;
  *out_old_content = old_content;
  return true;
}

}  // namespace zdrel::rollback_journal
