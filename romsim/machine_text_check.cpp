#include "romsim/machine_text_check.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "romsim/failure.hpp"

namespace romsim {

namespace {

enum class Within { text, comment, basic, literal, multi_basic, multi_literal };

bool starts(std::string_view text, std::size_t at, std::string_view with) { return text.substr(at, with.size()) == with; }

// Past the closing delimiter of a multi-line string at `at`, which may be preceded by up to two
// more quote characters that belong to the string.
std::size_t past_closing(std::string_view text, std::size_t at, char quote) {
  std::size_t end = at + 3;
  for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
  return end - 1;
}

// A quote opens a string only where a key or a value may begin: at the start of the line, after
// blanks, "=", "[", "{", "," or the "." of a dotted key. Elsewhere (right after a number, say) the
// parser does not take it as a string, and what follows it counts as outside one.
bool opens_string(std::string_view text, std::size_t at, std::size_t line_start) {
  if (at == line_start) return true;
  const char before = text[at - 1];
  return before == ' ' || before == '\t' || before == '=' || before == '[' || before == '{' || before == ',' ||
         before == '.';
}

}  // namespace

void check_machine_text(std::string_view text, const std::filesystem::path& path) {
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  Within within = Within::text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      // A comment and a one-line string end with their line.
      if (within == Within::comment || within == Within::basic || within == Within::literal) within = Within::text;
      continue;
    }
    if (i - line_start >= kMachineLineLimit)
      throw Failure(at_line(path, line, "the line is longer than " + std::to_string(kMachineLineLimit) + " bytes"));
    switch (within) {
      case Within::text:
        if (static_cast<unsigned char>(c) >= 0x80) {
          char what[160];
          std::snprintf(what, sizeof what,
                        "the byte 0x%02X outside a string or a comment (keys and values are ASCII; other text "
                        "goes in quotes)",
                        static_cast<unsigned char>(c));
          throw Failure(at_line(path, line, what));
        }
        if (c == '#') within = Within::comment;
        else if ((c == '"' || c == '\'') && !opens_string(text, i, line_start)) break;
        else if (starts(text, i, "\"\"\"")) within = Within::multi_basic, i += 2;
        else if (starts(text, i, "'''")) within = Within::multi_literal, i += 2;
        else if (c == '"') within = Within::basic;
        else if (c == '\'') within = Within::literal;
        break;
      case Within::comment:
        break;
      case Within::basic:
      case Within::multi_basic:
        // An escape takes the next byte with it (an escaped line end is still a line end).
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
        else if (within == Within::basic && c == '"') within = Within::text;
        else if (within == Within::multi_basic && starts(text, i, "\"\"\"")) within = Within::text, i = past_closing(text, i, '"');
        break;
      case Within::literal:
        if (c == '\'') within = Within::text;
        break;
      case Within::multi_literal:
        if (starts(text, i, "'''")) within = Within::text, i = past_closing(text, i, '\'');
        break;
    }
  }
}

}  // namespace romsim
