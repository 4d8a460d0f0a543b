// The fuzzer's bytes taken as a sequence of small decisions; once they are used up every
// decision is its first choice, so any input, however short, is a whole case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // 0 to count - 1.
  std::size_t pick(std::size_t count) { return count == 0 ? 0 : byte() % count; }
  bool chance(unsigned in_256) { return byte() < in_256; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  // Up to `most` bytes, the count taken first.
  std::vector<std::uint8_t> bytes(std::size_t most) {
    const std::size_t count = std::min<std::size_t>(word() % (most + 1), size_ - at_);
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + count);
    at_ += count;
    return out;
  }
  // Everything not yet used.
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzzing
