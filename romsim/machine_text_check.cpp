#include "romsim/machine_text_check.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/utf8.hpp"
#include "romsim/failure.hpp"

namespace romsim {

namespace {

enum class Within { text, comment, basic, literal, multi_basic, multi_literal };

bool starts(std::string_view text, std::size_t at, std::string_view with) {
  return text.substr(at, with.size()) == with;
}

bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// What ends a value for the parser: a blank, a line end, "]", "}", "," or "#".
bool ends_value(char c) {
  return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' ||
         c == '#';
}

// Whether the value that may begin at `at` is one the parser would read as a date or a time of
// day: one that begins with a digit and holds a ":" or a "-" (one not after an exponent's "e")
// among the bytes the parser looks at first (up to the value's end, at most 127). The parser's
// dates and times assume more than they check (a digit after the date's blank, after a "T"):
// an assumption that fails is undefined behaviour, and in one case the parser reads a comment's
// bytes as the value's. No machine file holds a date or a time. A value begins at the start of
// the text or after a byte that can come before one; here any byte that ends a value, "=", "["
// or "{" is taken as such, more than the parser's own.
bool date_or_time_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kLookLimit = 127;
  if (text[at] < '0' || text[at] > '9') return false;
  if (at > 0) {
    const char before = text[at - 1];
    if (!ends_value(before) && before != '=' && before != '[' && before != '{') return false;
  }
  for (std::size_t next = at + 1; next - at < kLookLimit && next < text.size(); ++next) {
    const char c = text[next];
    if (ends_value(c)) break;
    if (c == ':' || (c == '-' && text[next - 1] != 'e' && text[next - 1] != 'E')) return true;
  }
  return false;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// A byte that can begin a key: a bare key's letter, digit, "_" or "-", or a quote.
bool begins_key(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '"' || c == '\'';
}

// The parser takes a "[" that begins a line as a table header, and past "[" or "[[" and blanks
// assumes without a check that a key begins (or "]" comes). Whether the header at `at` breaks
// that assumption. No machine file holds a nested array on a line of its own, the one other
// thing such a line could be.
bool header_without_key(std::string_view text, std::size_t at) {
  std::size_t next = at + 1;
  const auto skip_blanks = [&] {
    const std::size_t from = next;
    while (next < text.size() && blank(text[next])) ++next;
    return next != from;
  };
  const bool had_blanks = skip_blanks();
  if (next < text.size() && text[next] == '[' && !had_blanks) {
    ++next;
    skip_blanks();
  }
  return next < text.size() && text[next] != ']' && !begins_key(text[next]);
}

// Past the closing delimiter of a multi-line string at `at`, which may be preceded by up to two
// more quote characters that belong to the string.
std::size_t past_closing(std::string_view text, std::size_t at, char quote) {
  std::size_t end = at + 3;
  for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
  return end - 1;
}

// Follows the file as the parser reads it (strings, with their escapes and closing quotes, and
// comments) to tell a comment's bytes from the rest.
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
      first_on_line_ = !line_has_text_;
      if (!blank(c)) line_has_text_ = true;
      if (within_ == Within::comment) {
        comment_byte();
        continue;
      }
      if (high(c)) refuse(c);
      switch (within_) {
        case Within::text: text_byte(c); break;
        case Within::comment: break;
        case Within::basic:
          if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
            ++i_;  // the escaped byte
            if (high(text_[i_])) refuse(text_[i_]);
          } else if (c == '"')
            within_ = Within::text;
          break;
        case Within::multi_basic:
          if (c == '\\')
            skip_escaped();
          else if (starts(text_, i_, "\"\"\""))
            within_ = Within::text, i_ = past_closing(text_, i_, '"');
          break;
        case Within::literal:
          if (c == '\'') within_ = Within::text;
          break;
        case Within::multi_literal:
          if (starts(text_, i_, "'''")) within_ = Within::text, i_ = past_closing(text_, i_, '\'');
          break;
      }
    }
  }

 private:
  void text_byte(char c) {
    if (date_or_time_at(text_, i_))
      throw Failure(at_line(path_, line_,
                            "a date or a time of day (a digit, then \":\" or \"-\") is no value "
                            "of a machine file: a number is written in decimal or in hex after "
                            "0x, a string in double quotes"));
    if (c == '[' && first_on_line_ && header_without_key(text_, i_))
      throw Failure(at_line(path_, line_,
                            "a table header is written [name] or [[name]], a name after the "
                            "brackets"));
    // In an array the parser takes what follows "[" or "," (past blanks, line ends and
    // comments) as a value, and assumes without a check that it does not end one; a "}" does.
    if (c == '}' && (last_significant_ == '[' || last_significant_ == ','))
      throw Failure(at_line(path_, line_,
                            "\"}\" after \"[\" or \",\" closes nothing (a table in a value is "
                            "written { key = value, ... })"));
    if (c == '#') {
      within_ = Within::comment;
      return;
    }
    if (!blank(c) && c != '\r') last_significant_ = c;
    if (c != '"' && c != '\'') return;
    const bool basic = c == '"';
    if (starts(text_, i_, basic ? "\"\"\"" : "'''")) {
      within_ = basic ? Within::multi_basic : Within::multi_literal;
      i_ += 2;
    } else {
      within_ = basic ? Within::basic : Within::literal;
    }
  }

  // A comment holds any text in UTF-8; a byte that is not part of it is refused here, in the
  // file's terms, rather than by the parser's decoder.
  void comment_byte() {
    if (!high(text_[i_])) return;
    const std::size_t length = host::utf8_length(text_.substr(i_));
    if (length == 0) {
      char what[120];
      std::snprintf(what, sizeof what,
                    "the byte 0x%02X in a comment is not part of a letter in UTF-8",
                    static_cast<unsigned char>(text_[i_]));
      throw Failure(at_line(path_, line_, what));
    }
    // The line cap counts every byte of the letter.
    i_ += length - 1;
    check_length();
  }

  // The byte after a backslash in a multi-line string is taken with it; a line break there (a
  // line-ending backslash) still counts as a line.
  void skip_escaped() {
    if (i_ + 1 >= text_.size()) return;
    ++i_;
    if (text_[i_] == '\n')
      new_line();
    else if (high(text_[i_]))
      refuse(text_[i_]);
  }

  void new_line() {
    line_has_text_ = false;
    ++line_;
    line_start_ = i_ + 1;
  }

  void check_length() const {
    if (i_ - line_start_ >= kMachineLineLimit)
      throw Failure(at_line(
          path_, line_, "the line is longer than " + std::to_string(kMachineLineLimit) + " bytes"));
  }

  [[noreturn]] void refuse(char c) const {
    char what[200];
    std::snprintf(what, sizeof what,
                  "the byte 0x%02X outside a comment: a machine file is ASCII but for its "
                  "comments (in a string, write another letter as \\u and its four hex digits, "
                  "\\u00E9 for an e with an acute accent)",
                  static_cast<unsigned char>(c));
    throw Failure(at_line(path_, line_, what));
  }

  std::string_view text_;
  const std::filesystem::path& path_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  Within within_ = Within::text;
  char last_significant_ = 0;   // the last byte outside strings and comments that is no blank
  bool line_has_text_ = false;  // a byte other than a blank came on the line before i_
  bool first_on_line_ = false;  // the byte at i_ is the first but blanks on its line
};

}  // namespace

void check_machine_text(std::string_view text, const std::filesystem::path& path) {
  Scanner(text, path).run();
}

}  // namespace romsim
