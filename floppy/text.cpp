/*
 * Strings and numbers reach the buffer through the one-character add, which alone checks the room.
 */
#include "floppy/text.hpp"

namespace floppy {

void TextBuffer::add(char c) {
  // The last byte stays for the NUL: size 4 holds three characters.
  if (length_ + 1 >= size_) return;
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
}

void TextBuffer::add(const char* text) {
  while (*text) add(*text++);
}

void TextBuffer::add_number(std::uint32_t value) {
  char digits[10];
  int n = 0;
  // Lowest digit first; zero still gives one.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) add(digits[--n]);
}

}  // namespace floppy
