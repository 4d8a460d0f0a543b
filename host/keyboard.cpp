#include "host/keyboard.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "host/stop_signals.hpp"

namespace host {
namespace {

constexpr char kEsc = 0x1B;
// How long the rest of an escape sequence may take after its last byte: long enough for a slow
// serial line or a loaded remote session to deliver a key's sequence in pieces (ESC [ now, 4 ~
// a tenth of a second later), which must never turn into keys of their own. A lone ESC aborts
// once this has passed; a sequence still unfinished then is dropped whole.
constexpr int kSequenceGapMs = 300;
// Longest run of bytes gathered for one read; a sequence still open then is dropped.
constexpr std::size_t kMaxGathered = 64;

// The modifiers a terminal reports in a sequence's parameter (1 + the sum of these).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

// The PC scan codes of an extended key, plain and with Shift, Ctrl or Alt held.
struct ExtendedKey {
  int plain, shift, ctrl, alt;
};
constexpr ExtendedKey kF1{0x3B, 0x54, 0x5E, 0x68}, kF2{0x3C, 0x55, 0x5F, 0x69},
    kF3{0x3D, 0x56, 0x60, 0x6A}, kF4{0x3E, 0x57, 0x61, 0x6B}, kF5{0x3F, 0x58, 0x62, 0x6C},
    kF6{0x40, 0x59, 0x63, 0x6D}, kF7{0x41, 0x5A, 0x64, 0x6E}, kF8{0x42, 0x5B, 0x65, 0x6F},
    kF9{0x43, 0x5C, 0x66, 0x70}, kF10{0x44, 0x5D, 0x67, 0x71}, kF11{0x85, 0x87, 0x89, 0x8B},
    kF12{0x86, 0x88, 0x8A, 0x8C}, kHome{0x47, 0x47, 0x77, 0x97}, kUp{0x48, 0x48, 0x8D, 0x98},
    kPageUp{0x49, 0x49, 0x84, 0x99}, kLeft{0x4B, 0x4B, 0x73, 0x9B}, kRight{0x4D, 0x4D, 0x74, 0x9D},
    kEnd{0x4F, 0x4F, 0x75, 0x9F}, kDown{0x50, 0x50, 0x91, 0xA0}, kPageDown{0x51, 0x51, 0x76, 0xA1},
    kInsert{0x52, 0x52, 0x92, 0xA2}, kDelete{0x53, 0x53, 0x93, 0xA3};

// What one escape sequence gives: none, one or two key codes.
struct Codes {
  int count = 0;
  int code[2] = {0, 0};
  static Codes none() { return {}; }
  static Codes key(int c) { return {1, {c, 0}}; }
  static Codes extended(int scan) { return {2, {0, scan}}; }
};

Codes extended_key(const ExtendedKey& key, int modifiers) {
  if ((modifiers & (kAlt | kMeta)) != 0) return Codes::extended(key.alt);
  if ((modifiers & kCtrl) != 0) return Codes::extended(key.ctrl);
  if ((modifiers & kShift) != 0) return Codes::extended(key.shift);
  return Codes::extended(key.plain);
}

// The final letter of ESC [ x, ESC [ 1 ; m x or ESC O x.
const ExtendedKey* key_of_letter(char c) {
  switch (c) {
    case 'A': return &kUp;
    case 'B': return &kDown;
    case 'C': return &kRight;
    case 'D': return &kLeft;
    case 'H': return &kHome;
    case 'F': return &kEnd;
    case 'P': return &kF1;
    case 'Q': return &kF2;
    case 'R': return &kF3;
    case 'S': return &kF4;
    default: return nullptr;
  }
}

// The number of ESC [ n ~ and ESC [ n ; m ~.
const ExtendedKey* key_of_tilde(int n) {
  switch (n) {
    case 1:
    case 7: return &kHome;
    case 2: return &kInsert;
    case 3: return &kDelete;
    case 4:
    case 8: return &kEnd;
    case 5: return &kPageUp;
    case 6: return &kPageDown;
    case 11: return &kF1;
    case 12: return &kF2;
    case 13: return &kF3;
    case 14: return &kF4;
    case 15: return &kF5;
    case 17: return &kF6;
    case 18: return &kF7;
    case 19: return &kF8;
    case 20: return &kF9;
    case 21: return &kF10;
    case 23: return &kF11;
    case 24: return &kF12;
    default: return nullptr;
  }
}

// The PC scan code of a letter or digit key, for its Alt combination; 0 for none.
int alt_scan(int c) {
  static constexpr char kRows[] = "qwertyuiop";
  static constexpr char kMiddle[] = "asdfghjkl";
  static constexpr char kBottom[] = "zxcvbnm";
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int i = 0; kRows[i] != 0; ++i)
    if (c == kRows[i]) return 0x10 + i;
  for (int i = 0; kMiddle[i] != 0; ++i)
    if (c == kMiddle[i]) return 0x1E + i;
  for (int i = 0; kBottom[i] != 0; ++i)
    if (c == kBottom[i]) return 0x2C + i;
  if (c >= '1' && c <= '9') return 0x78 + (c - '1');
  switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '\r': return 0x1C;
    case '\t': return 0xA5;
    case 0x1B: return 0x01;
    case 0x7F:
    case 0x08: return 0x0E;
    default: return 0;
  }
}

// A character key reported with its modifiers (xterm's ESC [ 27 ; m ; c ~ and ESC [ c ; m u):
// what a PC keyboard gives for the same combination.
Codes character_key(int c, int modifiers) {
  if (c < 0 || c > 0x7F) return Codes::none();
  if ((modifiers & (kAlt | kMeta)) != 0) {
    const int scan = alt_scan(c);
    return scan != 0 ? Codes::extended(scan) : Codes::none();
  }
  if ((modifiers & kCtrl) != 0) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '[' && c <= '_'))
      return Codes::key(c & 0x1F);
    switch (c) {
      case '\r': return Codes::key(0x0A);
      case '\t': return Codes::extended(0x94);
      case 0x7F:
      case 0x08: return Codes::key(0x7F);
      case 0x1B: return Codes::key(0x1B);
      case ' ': return Codes::key(' ');
      case '2':
      case '@': return Codes::extended(0x03);
      case '6': return Codes::key(0x1E);
      case '-': return Codes::key(0x1F);
      default: return Codes::none();
    }
  }
  if (c == '\t' && (modifiers & kShift) != 0) return Codes::extended(0x0F);
  if (c == 0x7F) return Codes::key(0x08);
  return Codes::key(c);
}

// One escape sequence at the start of `s` (s[0] is ESC): how many bytes it takes, whether its
// final byte has arrived, and the key codes it gives.
struct Sequence {
  std::size_t length;
  bool complete;
  Codes codes;
};

constexpr int kMaxParameters = 4;

Sequence parse_escape(std::string_view s) {
  if (s.size() < 2) return {s.size(), false, Codes::none()};
  const char kind = s[1];
  if (kind != '[' && kind != 'O') return {1, true, Codes::key(0x1B)};  // ESC before an ordinary key

  // The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
  if (kind == '[' && s.size() >= 3 && s[2] == '[') {
    if (s.size() < 4) return {s.size(), false, Codes::none()};
    const char c = s[3];
    static const ExtendedKey* const kConsoleKeys[] = {&kF1, &kF2, &kF3, &kF4, &kF5};
    if (c >= 'A' && c <= 'E') return {4, true, extended_key(*kConsoleKeys[c - 'A'], 0)};
    return {4, true, Codes::none()};
  }

  // ESC [ parameters intermediates final, or ESC O parameters final.
  int parameters[kMaxParameters] = {-1, -1, -1, -1};
  int count = 1;
  bool plain = true;  // only digits and ';' among the parameter and intermediate bytes
  std::size_t i = 2;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= '0' && b <= '9') {
      int& p = parameters[count - 1 < kMaxParameters ? count - 1 : kMaxParameters - 1];
      p = p < 0 ? b - '0' : (p >= 100000 ? p : p * 10 + (b - '0'));
    } else if (b == ';') {
      ++count;
      if (count > kMaxParameters) plain = false;
    } else if (b >= 0x20 && b <= 0x3F) {
      plain = false;  // a private marker or an intermediate byte: no key of ours
    } else {
      break;
    }
  }
  if (i >= s.size()) return {s.size(), false, Codes::none()};
  const auto final_byte = static_cast<unsigned char>(s[i]);
  if (final_byte < 0x40 || final_byte > 0x7E)
    return {i, true, Codes::none()};  // cut off by a stray byte
  const Sequence unknown{i + 1, true, Codes::none()};
  if (!plain) return unknown;

  // A modifier parameter is 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8.
  const auto modifiers_of = [](int p) { return p > 1 ? (p - 1) & 0x0F : 0; };
  if (kind == 'O') {
    const ExtendedKey* key = key_of_letter(static_cast<char>(final_byte));
    if (key == nullptr) return unknown;
    return {i + 1, true, extended_key(*key, modifiers_of(parameters[count - 1]))};
  }
  switch (final_byte) {
    case 'Z':  // Shift-Tab
      return {i + 1, true, Codes::extended(0x0F)};
    case '~':
      if (parameters[0] == 27)
        return {i + 1, true, character_key(parameters[2], modifiers_of(parameters[1]))};
      if (const ExtendedKey* key = key_of_tilde(parameters[0])) {
        return {i + 1, true, extended_key(*key, modifiers_of(parameters[1]))};
      }
      return unknown;
    case 'u': return {i + 1, true, character_key(parameters[0], modifiers_of(parameters[1]))};
    default:
      if (const ExtendedKey* key = key_of_letter(static_cast<char>(final_byte))) {
        return {i + 1, true, extended_key(*key, modifiers_of(parameters[1]))};
      }
      return unknown;
  }
}

}  // namespace

std::deque<int> decode_terminal_keys(std::string_view bytes) {
  std::deque<int> codes;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c != kEsc) {
      codes.push_back(c == 0x7F ? 0x08 : c);  // the terminal's erase key is the PC's backspace
      ++i;
      continue;
    }
    const Sequence sequence = parse_escape(bytes.substr(i));
    if (!sequence.complete && sequence.length == 1) {
      codes.push_back(c);  // a lone ESC: the Esc key
    } else {
      for (int k = 0; k < sequence.codes.count; ++k) codes.push_back(sequence.codes.code[k]);
    }
    i += sequence.length;
  }
  return codes;
}

bool ends_inside_escape_sequence(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != kEsc) {
      ++i;
      continue;
    }
    const Sequence sequence = parse_escape(bytes.substr(i));
    if (!sequence.complete) return true;
    i += sequence.length;
  }
  return false;
}

Keyboard::Keyboard(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

Keyboard::~Keyboard() { unregister_terminal_restore(); }

namespace {

enum class Wait { kReady, kEnded, kInterrupted };

// Waits until the input has something to read, or a signal ends the run.
Wait wait_for_input(int fd, int timeout_ms) {
  for (;;) {
    if (run_interrupted()) return Wait::kInterrupted;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wakeup_fd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kEnded;
    }
    if (ready == 0) return Wait::kEnded;  // the gap passed
    if ((p[1].revents & POLLIN) != 0) drain_wakeup();
    if (p[0].revents != 0) return run_interrupted() ? Wait::kInterrupted : Wait::kReady;
  }
}

// Reads up to `size` bytes once the input is ready; 0 at end of input, on an error or when the
// run is interrupted: never a retry loop on a closed input.
std::size_t read_some(int fd, char* buffer, std::size_t size, int timeout_ms = -1) {
  for (;;) {
    if (wait_for_input(fd, timeout_ms) != Wait::kReady) return 0;
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
}

// Collects what follows an ESC within a short gap: the rest of an escape sequence. A lone ESC
// stays alone once the gap has passed.
void read_sequence_tail(int fd, std::string& bytes) {
  std::array<char, 32> more{};
  while (ends_inside_escape_sequence(bytes) && bytes.size() < kMaxGathered) {
    const std::size_t n = read_some(
        fd, more.data(), std::min(more.size(), kMaxGathered - bytes.size()), kSequenceGapMs);
    if (n == 0) return;
    bytes.append(more.data(), n);
  }
}

// Marks the wait for a key, so that a signal ending the run unwinds from it.
class KeyWait {
 public:
  KeyWait() { begin_key_wait(); }
  ~KeyWait() { end_key_wait(); }
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;
};

}  // namespace

std::optional<int> Keyboard::read_key() {
  if (run_interrupted()) return std::nullopt;
  if (!pending_.empty()) {
    const int code = pending_.front();
    pending_.pop_front();
    return code;
  }
  const KeyWait wait;
  if (!terminal_) {
    char byte = 0;
    if (read_some(fd_, &byte, 1) == 0) return std::nullopt;
    return static_cast<unsigned char>(byte);
  }

  struct termios saved {};
  if (::tcgetattr(fd_, &saved) != 0) {
    terminal_ = false;
    return read_key();
  }
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  for (;;) {
    register_terminal_modes(fd_, &saved, &raw);
    ::tcsetattr(fd_, TCSANOW, &raw);
    std::array<char, 32> chunk{};
    const std::size_t n = read_some(fd_, chunk.data(), chunk.size());
    std::string bytes(chunk.data(), n);
    if (n > 0) read_sequence_tail(fd_, bytes);
    ::tcsetattr(fd_, TCSANOW, &saved);
    unregister_terminal_restore();

    if (n == 0) return std::nullopt;
    pending_ = decode_terminal_keys(bytes);
    if (!pending_.empty()) break;
    // Only a sequence that names no key: wait for the next key.
  }
  const int code = pending_.front();
  pending_.pop_front();
  return code;
}

}  // namespace host
