#include "host/quote.hpp"

#include "host/utf8.hpp"

namespace host {
namespace {

// The length of the valid UTF-8 sequence at the start of `s` that may be shown as it is, or 0. A
// C1 control (U+0080 to U+009F, written C2 80 to C2 9F) also gives 0: terminals act on it as on
// ESC [.
std::size_t shown_utf8_length(std::string_view s) {
  const std::size_t length = utf8_length(s);
  if (length == 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
      static_cast<unsigned char>(s[1]) < 0xA0)
    return 0;
  return length;
}

std::string quote(std::string_view text, bool keep_line_breaks) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (keep_line_breaks && (b == '\n' || b == '\t')) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b >= 0x80) {
      if (const std::size_t length = shown_utf8_length(text.substr(i))) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
    ++i;
  }
  return out;
}

}  // namespace

std::string quote_name(std::string_view name) { return quote(name, false); }

std::string printable_text(std::string_view text) { return quote(text, true); }

}  // namespace host
