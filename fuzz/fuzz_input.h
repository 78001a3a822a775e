// Splits a fuzzer's input into the parts a target needs: zero-byte
// separated fields, then the rest. Each part is copied into a buffer of
// exactly its size, so that AddressSanitizer sees any read past its end.
#ifndef ZDREL_FUZZ_FUZZ_INPUT_H
#define ZDREL_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace zdrel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  // The next field up to a zero byte (or the end).
  std::string_view Field() {
    const size_t end = rest_.find('\0');
    const std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return field;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A zero-terminated copy in a heap block of exactly its size.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text) : bytes_(new char[text.size() + 1]) {
    std::memcpy(bytes_.get(), text.data(), text.size());
    bytes_[text.size()] = '\0';
  }
  const char* c_str() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

}  // namespace zdrel::fuzz

#endif  // ZDREL_FUZZ_FUZZ_INPUT_H
