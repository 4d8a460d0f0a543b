/*
 * Turns trace records into text and back. Formatting appends fields through helpers that take the
 * write position and return the new one, without checking for room. Parsing eats the text from the
 * front through a Reader into a local record, then formats that record again and accepts the line
 * only when both texts match, so the two directions must change together.
 */
#include "trace/trace_line.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace trace {
namespace {

// "00" to "FF": two digits per byte at a time.
constexpr std::array<char, 512> make_hex_pairs() {
  std::array<char, 512> pairs{};
  constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned i = 0; i < 256; ++i) {
    // Byte 0x2F, for example, fills places 94 and 95 with '2' and 'F'.
    pairs[2 * i] = digits[i >> 4];
    pairs[2 * i + 1] = digits[i & 15];
  }
  return pairs;
}
constexpr std::array<char, 512> kHexPairs = make_hex_pairs();

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* put_decimal(char* out, std::uint64_t value) {
  // 20 digits hold any 64-bit value, and the caller's room covers them.
  return std::to_chars(out, out + 20, value).ptr;
}

// A width other than 8 or 16 counts as 32, as it does for the width text in format_trace_line.
unsigned digits_of_width(std::uint8_t width) { return width == 8 ? 2 : width == 16 ? 4 : 8; }

// A strict reader: exactly what the formatter writes, nothing else.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool word(std::string_view expected) {
    // substr stops at the end of the text, so a short rest just compares unequal. Nothing is
    // consumed on a mismatch, which lets the parser try one word after another.
    if (text_.substr(0, expected.size()) != expected) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  bool decimal(std::uint64_t& value) {
    if (text_.empty() || text_[0] < '0' || text_[0] > '9') return false;
    const auto [end, error] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    // A number too large for 64 bits ends here.
    if (error != std::errc{}) return false;
    text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
    return true;
  }

  bool hex(std::uint32_t& value, unsigned digits) {
    if (!read_hex(text_, digits, value)) return false;
    text_.remove_prefix(digits);
    return true;
  }

  bool at_end() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace

char* put_hex(char* out, std::uint32_t value, unsigned digits) {
  // Pairs go out highest first: 0x1F0 with 4 digits shifts by 8 for "01", then by 0 for "F0". More
  // than 9 digits would shift by 32 or more, which is undefined.
  for (unsigned i = digits; i >= 2; i -= 2) {
    const unsigned byte = (value >> (4 * (i - 2))) & 0xFF;
    std::memcpy(out + digits - i, &kHexPairs[2 * byte], 2);
  }
  // An odd count leaves the lowest digit over, taken from the second place of its pair.
  if (digits & 1) out[digits - 1] = kHexPairs[2 * (value & 15) + 1];
  return out + digits;
}

bool read_hex(std::string_view text, unsigned digits, std::uint32_t& value) {
  if (digits > 8 || text.size() < digits) return false;
  std::uint32_t read = 0;
  for (unsigned i = 0; i < digits; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    read = read << 4 | digit;
  }
  // Set only once every digit has passed, so a failure leaves the caller's value alone.
  value = read;
  return true;
}

// The longest case is a 32-bit out with a count: 22 for the time, 7 for " out32 ", 13 for port,
// space and value, 22 for the count and 1 for the line end make 65, within kMaxTraceLine.
char* format_trace_line(char* out, const TraceLine& line) {
  out = put_text(out, "T=");
  out = put_decimal(out, line.time_us);
  switch (line.kind) {
    case TraceLine::Kind::in:
    case TraceLine::Kind::out:
      out = put_text(out, line.kind == TraceLine::Kind::out ? " out" : " in");
      out = put_text(out, line.width == 8 ? "8 " : line.width == 16 ? "16 " : "32 ");
      out = put_hex(out, line.port, 4);
      *out++ = ' ';
      out = put_hex(out, line.value, digits_of_width(line.width));
      // A count of 0 is written like 1 and so reads back as 1.
      if (line.count > 1) {
        out = put_text(out, " x");
        out = put_decimal(out, line.count);
      }
      break;
    case TraceLine::Kind::bios:
      out = put_text(out, " bios B10A ");
      out = put_hex(out, line.bus, 2);
      *out++ = ' ';
      out = put_hex(out, line.device_function, 2);
      *out++ = ' ';
      out = put_hex(out, line.port, 4);
      out = put_text(out, " -> ");
      out = put_hex(out, line.value, 8);
      out = put_text(out, line.carry ? " CY" : " NC");
      break;
    case TraceLine::Kind::pause:
      out = put_text(out, " pause ");
      out = put_decimal(out, line.value);
      break;
  }
  *out++ = '\n';
  return out;
}

std::string trace_line_text(const TraceLine& line) {
  char text[kMaxTraceLine];
  const char* end = format_trace_line(text, line);
  // The array has no terminating zero, so the length is passed, less one for the line end.
  return std::string(text, static_cast<std::size_t>(end - 1 - text));
}

bool parse_trace_line(std::string_view text, TraceLine& line) {
  Reader in(text);
  TraceLine parsed;
  if (!in.word("T=") || !in.decimal(parsed.time_us)) return false;
  std::uint32_t word = 0;
  if (in.word(" bios B10A ")) {
    parsed.kind = TraceLine::Kind::bios;
    if (!in.hex(word, 2)) return false;
    parsed.bus = static_cast<std::uint8_t>(word);
    if (!in.word(" ") || !in.hex(word, 2)) return false;
    parsed.device_function = static_cast<std::uint8_t>(word);
    if (!in.word(" ") || !in.hex(word, 4)) return false;
    parsed.port = static_cast<std::uint16_t>(word);
    if (!in.word(" -> ") || !in.hex(parsed.value, 8)) return false;
    if (in.word(" CY"))
      parsed.carry = true;
    else if (!in.word(" NC"))
      return false;
  } else if (in.word(" pause ")) {
    parsed.kind = TraceLine::Kind::pause;
    std::uint64_t iterations = 0;
    // The record holds 32 bits; 4294967296 is refused before the cast could make it 0.
    if (!in.decimal(iterations) || iterations > 0xFFFFFFFFu) return false;
    parsed.value = static_cast<std::uint32_t>(iterations);
  } else {
    if (in.word(" out"))
      parsed.kind = TraceLine::Kind::out;
    else if (in.word(" in"))
      parsed.kind = TraceLine::Kind::in;
    else
      return false;
    if (in.word("8 "))
      parsed.width = 8;
    else if (in.word("16 "))
      parsed.width = 16;
    else if (in.word("32 "))
      parsed.width = 32;
    else
      return false;
    if (!in.hex(word, 4)) return false;
    parsed.port = static_cast<std::uint16_t>(word);
    if (!in.word(" ") || !in.hex(parsed.value, digits_of_width(parsed.width))) return false;
    // " x1" is refused because a single access is written without a count.
    if (in.word(" x") && (!in.decimal(parsed.count) || parsed.count < 2)) return false;
  }
  if (!in.at_end()) return false;
  // Only the formatter's own spelling counts (no leading zeros in the decimal fields).
  if (trace_line_text(parsed) != text) return false;
  line = parsed;
  return true;
}

}  // namespace trace
