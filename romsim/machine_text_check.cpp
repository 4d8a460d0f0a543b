#include "romsim/machine_text_check.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "romsim/failure.hpp"

namespace romsim {

namespace {

enum class Within { text, comment, basic, literal, multi_basic, multi_literal };

bool starts(std::string_view text, std::size_t at, std::string_view with) {
  return text.substr(at, with.size()) == with;
}

bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A quote is taken as a string by the parser for sure only as a value: after the line's first
// "=" and blanks. In a key, a table header or after a bad value (which the parser reads on to its
// end to report it, past any later "=" and quote) it may not be, so such a quote's contents
// (found the same way, so that a "#" inside is no comment) must be ASCII. A machine file's keys
// are plain words and its strings single values, so nothing real is lost.
bool value_position(std::string_view text, std::size_t at, std::size_t line_start,
                    std::size_t first_equals) {
  std::size_t before = at;
  while (before > line_start && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  return before > line_start && before - 1 == first_equals;
}

// Past the closing delimiter of a multi-line string at `at`, which may be preceded by up to two
// more quote characters that belong to the string.
std::size_t past_closing(std::string_view text, std::size_t at, char quote) {
  std::size_t end = at + 3;
  for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
  return end - 1;
}

class Scanner {
 public:
  Scanner(std::string_view text, const std::filesystem::path& path) : text_(text), path_(path) {}

  void run() {
    for (i_ = 0; i_ < text_.size(); ++i_) {
      const char c = text_[i_];
      if (c == '\n') {
        new_line();
        // A comment and a one-line string end with their line.
        if (within_ == Within::comment || within_ == Within::basic || within_ == Within::literal)
          within_ = Within::text;
        continue;
      }
      check_length();
      switch (within_) {
        case Within::text: text_byte(c); break;
        case Within::comment: break;
        case Within::basic:
          if (suspect_ && high(c)) refuse(c);
          if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n')
            ++i_;  // the escaped byte
          else if (c == '"')
            within_ = Within::text;
          break;
        case Within::multi_basic:
          if (suspect_ && high(c)) refuse(c);
          if (c == '\\')
            escape_in_multi_line();
          else if (starts(text_, i_, "\"\"\""))
            within_ = Within::text, i_ = past_closing(text_, i_, '"');
          break;
        case Within::literal:
          if (suspect_ && high(c)) refuse(c);
          if (c == '\'') within_ = Within::text;
          break;
        case Within::multi_literal:
          if (suspect_ && high(c)) refuse(c);
          if (starts(text_, i_, "'''")) within_ = Within::text, i_ = past_closing(text_, i_, '\'');
          break;
      }
    }
  }

 private:
  void text_byte(char c) {
    if (high(c)) refuse(c);
    if (c == '#') {
      within_ = Within::comment;
      return;
    }
    if (c == '=' && first_equals_ == std::string_view::npos) first_equals_ = i_;
    if (c != '"' && c != '\'') return;
    suspect_ = !value_position(text_, i_, line_start_, first_equals_);
    const bool basic = c == '"';
    if (starts(text_, i_, basic ? "\"\"\"" : "'''")) {
      within_ = basic ? Within::multi_basic : Within::multi_literal;
      i_ += 2;
    } else {
      within_ = basic ? Within::basic : Within::literal;
    }
  }

  // After a backslash in a multi-line string the parser looks at what follows for a line-ending
  // backslash, and past the blanks and line ends such a backslash swallows: none of that may be
  // above 0x7F.
  void escape_in_multi_line() {
    std::size_t next = i_ + 1;
    if (next < text_.size() && (text_[next] == ' ' || text_[next] == '\t' || text_[next] == '\n')) {
      while (next < text_.size() &&
             (text_[next] == ' ' || text_[next] == '\t' || text_[next] == '\n')) {
        if (text_[next] == '\n') {
          i_ = next;
          new_line();
        }
        ++next;
      }
      i_ = next - 1;
      if (next < text_.size() && high(text_[next])) {
        i_ = next;
        refuse(text_[next]);
      }
      return;
    }
    if (next < text_.size() && high(text_[next])) {
      i_ = next;
      refuse(text_[next]);
    }
    i_ = next;  // the escaped byte
  }

  void new_line() {
    ++line_;
    line_start_ = i_ + 1;
    first_equals_ = std::string_view::npos;
  }

  void check_length() const {
    if (i_ - line_start_ >= kMachineLineLimit)
      throw Failure(at_line(
          path_, line_, "the line is longer than " + std::to_string(kMachineLineLimit) + " bytes"));
  }

  [[noreturn]] void refuse(char c) const {
    char what[160];
    std::snprintf(
        what, sizeof what,
        "the byte 0x%02X outside a string value or a comment (keys are ASCII; other text goes in "
        "quotes after \"=\")",
        static_cast<unsigned char>(c));
    throw Failure(at_line(path_, line_, what));
  }

  std::string_view text_;
  const std::filesystem::path& path_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  Within within_ = Within::text;
  std::size_t first_equals_ =
      std::string_view::npos;  // where the line's first "=" outside strings is
  bool suspect_ = false;       // the string in progress is not a value: it must be ASCII
};

}  // namespace

void check_machine_text(std::string_view text, const std::filesystem::path& path) {
  Scanner(text, path).run();
}

}  // namespace romsim
