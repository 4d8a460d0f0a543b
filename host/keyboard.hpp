// Keys from standard input. On a terminal: one key at a time without echo or line editing, the
// terminal's escape sequences turned into the codes a PC keyboard gives for the same key (0, then
// the scan code, for an extended key). From a pipe or a file: every byte is one key code.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace host {

// Turns the bytes a terminal sent for key presses into PC key codes, in order. An escape
// sequence that names no PC key, or is cut short, gives nothing; a lone ESC gives 27.
std::deque<int> decode_terminal_keys(std::string_view bytes);

// True when `bytes` ends inside an escape sequence whose remaining bytes may still arrive.
bool ends_inside_escape_sequence(std::string_view bytes);

class Keyboard {
 public:
  explicit Keyboard(int fd);
  ~Keyboard();  // restores the terminal
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The next key code, 0 to 255; nullopt when input has ended or a signal has ended the run
  // (run_interrupted() tells which).
  std::optional<int> read_key();
  bool is_terminal() const { return terminal_; }

 private:
  int fd_;
  bool terminal_;
  std::deque<int> pending_;
};

}  // namespace host
