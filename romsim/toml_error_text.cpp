/*
 * Puts a TOML parser's error into plain sentences by searching its description for known phrases
 * and looking at the faulty line again with simple text searches. toml_error_text tries the cases
 * in a fixed order: redefinition, string, header, missing key, text after the value. Whatever is
 * left is taken as a bad value and goes to value_fault. For a redefinition, first_definition looks
 * for the earlier place in the lines above. The string views passed between the helpers point into
 * the caller's text, which must outlive them.
 */
#include "romsim/toml_error_text.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

namespace romsim {
namespace {

// Entry i is line i + 1. "a\nb\n" gives two lines, without an empty third; a carriage return stays
// on its line until trimmed drops it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // substr has already taken the rest. Going on would make end + 1 wrap to 0, remove nothing and
    // loop without end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The last part of a dotted key, without quotes: "faults.slow" gives "slow".
std::string_view last_part(std::string_view key) {
  key = trimmed(key);
  const std::size_t dot = key.find_last_of('.');
  if (dot != std::string_view::npos) key = trimmed(key.substr(dot + 1));
  // Quotes come off after the split at the dot, so faults."slow" gives slow as well.
  if (key.size() >= 2 && (key.front() == '"' || key.front() == '\''))
    key = key.substr(1, key.size() - 2);
  return key;
}

// The name in the parser's "... 'name'".
std::string quoted_name(std::string_view description) {
  // Searched from the back, so an apostrophe earlier in the description does no harm. A quote at
  // position 0 has no partner, and close - 1 would wrap.
  const std::size_t close = description.rfind('\'');
  if (close == std::string_view::npos || close == 0) return "";
  const std::size_t open = description.rfind('\'', close - 1);
  if (open == std::string_view::npos) return "";
  return std::string(description.substr(open + 1, close - open - 1));
}

bool is_header(std::string_view line) { return trimmed(line).starts_with("["); }

// The table name of a header line: "[[adapter]]" gives "adapter".
std::string_view header_name(std::string_view line) {
  line = trimmed(line);
  // The comment goes first, or the closing brackets would not be at the end: "[a] # x" becomes
  // "[a]" and then "a".
  const std::size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = trimmed(line.substr(0, comment));
  while (!line.empty() && line.front() == '[') line.remove_prefix(1);
  while (!line.empty() && line.back() == ']') line.remove_suffix(1);
  return trimmed(line);
}

// The key of a "key = value" line (its last dotted part), or empty.
std::string_view key_of(std::string_view line) {
  // Ruled out first, so that an = inside a quoted table name is not taken for the one after a key.
  if (is_header(line)) return {};
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return last_part(line.substr(0, equals));
}

// The value of a "key = value" line, without a comment after it.
std::string value_of(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "";
  std::string_view value = line.substr(equals + 1);
  // A value that opens with a quote is returned whole, since a # may be part of the string.
  // Unquoted, "2 # x" gives "2".
  if (trimmed(value).starts_with("\"") || trimmed(value).starts_with("'"))
    return std::string(trimmed(value));
  const std::size_t comment = value.find('#');
  if (comment != std::string_view::npos) value = value.substr(0, comment);
  return std::string(trimmed(value));
}

bool all_hex(std::string_view text) {
  // Empty text needs its own test, as all_of is true for an empty range. The cast keeps negative
  // char values away from isxdigit, which is undefined for them.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// The keys of a machine file whose values are strings, and the one that is true or false.
constexpr std::string_view kStringKeys[] = {"chip", "rom", "bios"};
constexpr std::string_view kBooleanKeys[] = {"never_ready"};

bool among(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Goes from the particular to the general: a missing value, then the keys whose kind of value is
// known, then any other key. For the line chip = abc the sentence ends with the corrected form,
// chip = "abc".
std::string value_fault(std::string_view key, const std::string& value,
                        const std::function<bool(std::string_view)>& is_number_key) {
  if (!key.empty() && value.empty()) return "\"" + std::string(key) + "\" has no value after =";
  const std::string given = "\"" + std::string(key) + "\" = " + value;
  if (among(key, kStringKeys))
    return given + ": a string is written in double quotes: " + std::string(key) + " = \"" + value +
           "\"";
  if (among(key, kBooleanKeys)) return given + " is not true or false";
  // Has its own sentence because it takes a fraction, which the advice on decimal and hex below
  // does not cover.
  if (key == "slow") return given + " is not a number (for example 2 or 0.5)";
  // The 0x form is offered only when it would be a number: 1F brings the hint 0x1F, while 1G
  // brings none.
  if (is_number_key(key))
    return given + " is not a number: write it in decimal, or in hex after 0x" +
           (all_hex(value) ? " (0x" + value + ")" : std::string());
  if (!key.empty())
    return given +
           " cannot be read: a string is written in double quotes, a number in decimal or in hex "
           "after 0x, a truth value as true or false";
  return "this value cannot be read: a string is written in double quotes, a number in decimal "
         "or in hex after 0x, a truth value as true or false";
}

// The line of the first definition of `name` before `line`: a header of that table anywhere
// above, or a key of that name in the same table.
std::uint32_t first_definition(const std::vector<std::string_view>& lines, std::uint32_t line,
                               std::string_view name, bool table) {
  // Runs from the top and stops before the faulty line itself. A result of 0 means none was found,
  // and the caller then leaves out the "first at" part.
  if (table) {
    for (std::uint32_t i = 0; i + 1 < line && i < lines.size(); ++i)
      if (is_header(lines[i]) && last_part(header_name(lines[i])) == name) return i + 1;
    return 0;
  }
  for (std::uint32_t i =
           std::min<std::uint32_t>(line - 1, static_cast<std::uint32_t>(lines.size()));
       i-- > 0;) {
    // The table begins here; the same key further up belongs to another table and is no duplicate.
    if (is_header(lines[i])) break;
    const std::size_t equals = lines[i].find('=');
    if (equals == std::string_view::npos) continue;
    // A dotted key "a.b = 1" defines the table "a" too.
    std::string_view key = trimmed(lines[i].substr(0, equals));
    if (last_part(key) == name || trimmed(key.substr(0, key.find('.'))) == name) return i + 1;
  }
  return 0;
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string toml_error_text(std::string_view description, std::string_view text, std::uint32_t line,
                            const std::function<bool(std::string_view)>& is_number_key) {
  const std::vector<std::string_view> lines = lines_of(text);
  // A line number outside the text gives an empty view, so the tests below need no bounds check of
  // their own.
  const std::string_view at =
      line >= 1 && line <= lines.size() ? lines[line - 1] : std::string_view();

  if (has(description, "cannot redefine existing")) {
    const std::string name = quoted_name(description);
    // The form of the line decides whether a table or a key was repeated, not the parser's
    // wording.
    if (is_header(at)) {
      const std::uint32_t first = first_definition(lines, line, name, true);
      return "the table [" + std::string(header_name(at)) + "] is written a second time" +
             (first ? " (first at line " + std::to_string(first) + ")" : "") +
             ": each table comes once; only [[adapter]] and [[device]] come again, one per adapter "
             "or device";
    }
    const std::uint32_t first = first_definition(lines, line, name, false);
    return "\"" + name + "\" is given a second time" +
           (first ? " (first at line " + std::to_string(first) + ")" : "") +
           ": each key comes once in its table";
  }
  // Comes before the header test, so that a string left open inside a header is reported as a
  // string.
  if (has(description, "parsing string") || has(description, "string literal") ||
      has(description, "unterminated"))
    return "the string on this line is not closed, or holds a control byte: a string is written "
           "on one line between double quotes";
  if (is_header(at) || has(description, "table header"))
    return "a table header is written [name] or [[name]], alone on its line";
  if (has(description, "expected '='") || key_of(at).empty())
    return "this line is neither a table header ([name] or [[name]]) nor key = value";
  if (has(description, "expected a comment or whitespace") ||
      has(description, "value-terminator")) {
    // A description that speaks of a boolean falls through to value_fault, which for never_ready
    // says that the value is not true or false.
    if (!has(description, "boolean"))
      return "only a comment (# ...) may follow the value of \"" + std::string(key_of(at)) +
             "\" on its line";
  }
  return value_fault(key_of(at), value_of(at), is_number_key);
}

}  // namespace romsim
