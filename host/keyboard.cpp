#include "host/keyboard.hpp"

#include <array>
#include <cerrno>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "host/stop_signals.hpp"

namespace host {
namespace {

constexpr int kEsc = 0x1B;
// How long the rest of an escape sequence may take to follow its ESC.
constexpr int kSequenceGapMs = 40;

// PC scan codes of the extended keys a terminal sends as escape sequences.
enum Scan : int {
  kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40, kF7 = 0x41, kF8 = 0x42,
  kF9 = 0x43, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86,
  kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
  kDown = 0x50, kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53,
};

// The final letter of ESC [ x or ESC O x.
int scan_of_letter(char c) {
  switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return -1;
  }
}

// The number of ESC [ n ~.
int scan_of_tilde(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: return kF1;
    case 12: return kF2;
    case 13: return kF3;
    case 14: return kF4;
    case 15: return kF5;
    case 17: return kF6;
    case 18: return kF7;
    case 19: return kF8;
    case 20: return kF9;
    case 21: return kF10;
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
  }
}

// Length of the escape sequence at the start of `s` (which begins with ESC and has at least one
// more byte), and its scan code or -1. A sequence without its final byte is as long as what is there.
std::pair<std::size_t, int> parse_sequence(std::string_view s) {
  const char kind = s[1];
  if (kind == 'O') {
    if (s.size() < 3) return {s.size(), -1};
    return {3, scan_of_letter(s[2])};
  }
  if (kind != '[') return {1, -1};
  // The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
  if (s.size() >= 4 && s[2] == '[') {
    const char c = s[3];
    return {4, c >= 'A' && c <= 'E' ? kF1 + (c - 'A') : -1};
  }
  std::size_t i = 2;
  int first_number = -1;
  int number = -1;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
    if (s[i] == ';') {
      if (first_number < 0) first_number = number;
      number = -1;
    } else {
      number = (number < 0 ? 0 : number * 10) + (s[i] - '0');
      if (number > 999) number = 999;
    }
    ++i;
  }
  if (i >= s.size()) return {s.size(), -1};
  const char final_byte = s[i];
  if (first_number < 0) first_number = number;
  // Modifier parameters (ESC [ 1 ; 5 A) do not change which key it is.
  const int scan = final_byte == '~' ? scan_of_tilde(first_number) : scan_of_letter(final_byte);
  return {i + 1, scan};
}

}  // namespace

std::deque<int> decode_terminal_keys(std::string_view bytes) {
  std::deque<int> codes;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == kEsc && i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
      const auto [length, scan] = parse_sequence(bytes.substr(i));
      if (scan >= 0) {
        codes.push_back(0);
        codes.push_back(scan);
      } else {
        for (std::size_t k = 0; k < length; ++k) codes.push_back(static_cast<unsigned char>(bytes[i + k]));
      }
      i += length;
      continue;
    }
    codes.push_back(c == 0x7F ? 0x08 : c);  // the terminal's erase key is the PC's backspace
    ++i;
  }
  return codes;
}

Keyboard::Keyboard(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

Keyboard::~Keyboard() { unregister_terminal_restore(); }

namespace {

// Reads up to `size` bytes; 0 at end of input or on an error, never a retry loop on a closed input.
std::size_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;  // a held stop signal; the wait goes on
    return 0;
  }
}

// True when the last escape sequence in `bytes` still lacks its final byte.
bool sequence_incomplete(const std::string& bytes) {
  const std::size_t esc = bytes.rfind(static_cast<char>(kEsc));
  if (esc == std::string::npos) return false;
  const std::string_view tail = std::string_view(bytes).substr(esc);
  if (tail.size() == 1) return true;
  if (tail[1] == 'O') return tail.size() < 3;
  if (tail[1] != '[') return false;
  for (std::size_t i = 2; i < tail.size(); ++i) {
    const char c = tail[i];
    if (i == 2 && c == '[') continue;  // the Linux console's ESC [ [ A
    if (c >= 0x40 && c <= 0x7E) return false;
  }
  return true;
}

// Collects what follows an ESC within a short gap: the rest of an escape sequence. A lone ESC
// stays alone once the gap has passed.
void read_sequence_tail(int fd, std::string& bytes) {
  std::array<char, 32> more{};
  while (sequence_incomplete(bytes) && bytes.size() < 64) {
    struct pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kSequenceGapMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const std::size_t n = read_some(fd, more.data(), more.size());
    if (n == 0) return;
    bytes.append(more.data(), n);
  }
}

}  // namespace

std::optional<int> Keyboard::read_key() {
  if (!pending_.empty()) {
    const int code = pending_.front();
    pending_.pop_front();
    return code;
  }
  if (!terminal_) {
    char byte = 0;
    if (read_some(fd_, &byte, 1) == 0) return std::nullopt;
    return static_cast<unsigned char>(byte);
  }

  struct termios saved{};
  if (::tcgetattr(fd_, &saved) != 0) {
    terminal_ = false;
    return read_key();
  }
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  register_terminal_restore(fd_, &saved);
  ::tcsetattr(fd_, TCSANOW, &raw);

  std::array<char, 32> chunk{};
  std::string bytes;
  const std::size_t n = read_some(fd_, chunk.data(), chunk.size());
  bytes.assign(chunk.data(), n);
  if (n > 0) read_sequence_tail(fd_, bytes);

  ::tcsetattr(fd_, TCSANOW, &saved);
  unregister_terminal_restore();

  if (n == 0) return std::nullopt;
  pending_ = decode_terminal_keys(bytes);
  return read_key();
}

}  // namespace host
