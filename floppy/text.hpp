// Text the kernel puts together in a fixed buffer: whatever does not fit is left off, and the
// buffer always ends in a NUL.
#pragma once

#include <cstdint>

namespace floppy {

class TextBuffer {
 public:
  TextBuffer(char* buffer, std::uint16_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  void add(const char* text);
  void add(char c);
  void add_number(std::uint32_t value);

 private:
  char* buffer_;
  std::uint16_t size_;
  std::uint16_t length_ = 0;
};

// Upper case of an ASCII letter; other bytes as they are.
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace floppy
