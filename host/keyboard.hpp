// Keys from standard input. On a terminal: one key at a time without echo or line editing, the
// terminal's escape sequences turned into the two codes of a PC extended key (0, then the scan
// code). From a pipe or a file: every byte is one key code.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace host {

// Turns the bytes a terminal sends for one key press into PC key codes. `bytes` is everything
// that arrived together; the result is the codes in order (an extended key gives 0 and its scan
// code; an unknown escape sequence gives its bytes as they are; a lone ESC gives 27).
std::deque<int> decode_terminal_keys(std::string_view bytes);

class Keyboard {
 public:
  explicit Keyboard(int fd);
  ~Keyboard();  // restores the terminal
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The next key code, 0 to 255; nullopt when input has ended.
  std::optional<int> read_key();
  bool is_terminal() const { return terminal_; }

 private:
  int fd_;
  bool terminal_;
  std::deque<int> pending_;
};

}  // namespace host
