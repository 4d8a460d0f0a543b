// Reading a trace in either form back into the plain form: the repeat lines and their data
// lines expanded, time after time, as the block form (trace_blocks.hpp) describes them.
#include "trace/trace_expand.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <string_view>

#include "trace/trace_blocks.hpp"

namespace trace {
namespace {

// No trace line, repeat line, data line or front end's note comes near this; a longer line is
// refused rather than held in memory whole.
constexpr std::size_t kMaxInputLine = 1 << 20;

enum class LineRead { line, end, too_long, failed };

// One line of `in` without its line feed, at most kMaxInputLine bytes. A read that fails (the
// stream buffer throws) sets `in`'s bad bit and gives `failed` with the reason in `why`.
LineRead read_line(std::istream& in, std::string& text, std::string& why) {
  text.clear();
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return LineRead::end;
  try {
    for (;;) {
      const int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        in.setstate(std::ios::eofbit);
        return text.empty() ? LineRead::end : LineRead::line;
      }
      if (c == '\n') return LineRead::line;
      if (text.size() >= kMaxInputLine) return LineRead::too_long;
      text.push_back(static_cast<char>(c));
    }
  } catch (const std::exception& error) {
    why = error.what();
    in.setstate(std::ios::badbit);
    return LineRead::failed;
  }
}

// A line that a front end wrote beside a trace on standard error: its own words ("romsim: ...",
// "romwrite: ...") or the empty line before a note. It stays where it is.
bool is_front_end_line(std::string_view text) {
  return text.empty() || text.starts_with("romsim: ") || text.starts_with("romwrite: ");
}

void put_line(TraceBuffer& out, std::string_view text) {
  for (std::size_t at = 0; at <= text.size(); at += TraceBuffer::kSize / 2) {
    const std::string_view part = text.substr(at, TraceBuffer::kSize / 2);
    char* end = out.room(part.size() + 1);
    std::copy(part.begin(), part.end(), end);
    end += part.size();
    if (at + TraceBuffer::kSize / 2 > text.size()) *end++ = '\n';
    out.commit(end);
  }
}

// The data lines of one block, read value by value.
class DataReader {
 public:
  DataReader(std::istream& in, std::uint64_t& line_number, TraceBuffer& out)
      : in_(in), line_number_(line_number), out_(out) {}

  bool next(unsigned digits, std::uint32_t& value) {
    while (rest_.empty()) {
      status_ = read_line(in_, text_, why_);
      if (status_ != LineRead::line) return false;
      ++line_number_;
      if (is_front_end_line(text_)) {
        put_line(out_, text_);
        continue;
      }
      if (text_.size() < 3 || text_.compare(0, 2, ": ") != 0) return false;
      rest_ = std::string_view(text_).substr(2);
    }
    if (!read_hex(rest_, digits, value)) return false;
    rest_.remove_prefix(digits);
    return true;
  }
  bool used_up() const { return rest_.empty(); }
  // Why the last line could not be read: LineRead::line when it could.
  LineRead status() const { return status_; }
  const std::string& why() const { return why_; }

 private:
  std::istream& in_;
  std::uint64_t& line_number_;
  TraceBuffer& out_;
  std::string text_;
  std::string_view rest_;
  LineRead status_ = LineRead::line;
  std::string why_;
};

bool read_decimal(std::string_view& text, std::uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9' ||
      (text[0] == '0' && text.size() > 1 && text[1] != ' '))
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool read_word(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

struct LineRule {
  BlockValue kind = BlockValue::same;
  std::uint32_t step = 0;
};

}  // namespace

bool expand_trace(std::istream& in, TraceTarget& target, std::uint64_t& error_line,
                  std::string& error) {
  TraceBuffer out(target);
  constexpr unsigned kKept = TraceBlocks::kMaxBlockLines;
  std::array<TraceLine, kKept> kept{};  // the last plain lines of the file
  std::uint64_t kept_count = 0;
  std::array<LineRule, kKept> rules{};
  std::string text;
  std::uint64_t line_number = 0;
  const auto fail = [&](std::uint64_t at, const std::string& what) {
    error_line = at;
    error = what;
    out.flush();
    return false;
  };

  std::string why;
  // A line that cannot be read whole is an error at its number, never the trace's end.
  const auto unreadable = [&](LineRead status, std::uint64_t at, const std::string& reason) {
    if (status == LineRead::too_long)
      return fail(
          at, "a line longer than " + std::to_string(kMaxInputLine) + " bytes: no trace line is");
    return fail(at, "cannot read the trace: " + reason);
  };
  for (;;) {
    const LineRead status = read_line(in, text, why);
    if (status == LineRead::end) break;
    if (status != LineRead::line) return unreadable(status, line_number + 1, why);
    const std::uint64_t at = ++line_number;
    std::string_view rest = text;
    if (read_word(rest, "repeat ")) {
      std::uint64_t k = 0, times = 0, period = 0;
      if (!read_decimal(rest, k) || !read_word(rest, " x") || !read_decimal(rest, times) ||
          !read_word(rest, " +") || !read_decimal(rest, period))
        return fail(at, "not a repeat line: " + text);
      if (k == 0 || k > kKept || k > kept_count)
        return fail(at, "a block of more lines than stand above it");
      if (times < 2 || times > TraceBlocks::kMaxValues / k)
        return fail(at, "a repeat count out of range");
      const TraceLine* first = nullptr;
      std::array<TraceLine, kKept> block{};
      for (std::uint64_t i = 0; i < k; ++i) block[i] = kept[(kept_count - k + i) % kKept];
      first = block.data();
      for (std::uint64_t i = 0; i < k; ++i) {
        LineRule& rule = rules[i];
        rule = {};
        if (read_word(rest, " =")) continue;
        if (!first[i].is_port()) return fail(at, "a changing value on a line that has none");
        if (read_word(rest, " *")) {
          rule.kind = BlockValue::listed;
        } else if (read_word(rest, " +") || read_word(rest, " ^")) {
          rule.kind =
              text[text.size() - rest.size() - 1] == '^' ? BlockValue::flip : BlockValue::step;
          if (rule.kind == BlockValue::flip && (i == 0 || !first[i - 1].is_port()))
            return fail(at, "a value that follows the line above on a line with none above");
          unsigned digits = 0;
          while (digits < rest.size() && digits < 9 && rest[digits] != ' ') ++digits;
          std::uint32_t step = 0;
          if (digits == 0 || !read_hex(rest, digits, step)) return fail(at, "not a step: " + text);
          rest.remove_prefix(digits);
          rule.step = step;
        } else {
          return fail(at, "not a repeat line: " + text);
        }
      }
      if (!rest.empty()) return fail(at, "not a repeat line: " + text);
      std::uint64_t last_time = 0;
      if (__builtin_mul_overflow(times - 1, period, &last_time) ||
          __builtin_add_overflow(last_time, first[k - 1].time_us, &last_time))
        return fail(at, "times beyond the range of the trace");

      DataReader data(in, line_number, out);
      for (std::uint64_t r = 1; r < times; ++r) {
        std::uint32_t above = 0;  // the value of the line above, in this time
        for (std::uint64_t i = 0; i < k; ++i) {
          TraceLine line = first[i];
          line.time_us += r * period;
          if (rules[i].kind == BlockValue::step) {
            line.value =
                (line.value + static_cast<std::uint32_t>(r) * rules[i].step) & width_mask(line);
          } else if (rules[i].kind == BlockValue::flip) {
            line.value = (above ^ rules[i].step) & width_mask(line);
          } else if (rules[i].kind == BlockValue::listed &&
                     !data.next(width_digits(line), line.value)) {
            if (data.status() == LineRead::too_long || data.status() == LineRead::failed)
              return unreadable(data.status(), line_number + 1, data.why());
            return fail(line_number, "the block's data lines end early or are not hex digits");
          }
          above = line.value;
          char* end = out.room(kMaxTraceLine);
          out.commit(format_trace_line(end, line));
        }
      }
      if (!data.used_up()) return fail(line_number, "a data line holds more values than its block");
      continue;
    }
    if (is_front_end_line(text)) {
      put_line(out, text);
      continue;
    }
    if (read_word(rest, ": ")) return fail(at, "a data line outside a block");
    TraceLine line;
    if (!parse_trace_line(text, line)) return fail(at, "not a trace line: " + text);
    char* end = out.room(kMaxTraceLine);
    out.commit(format_trace_line(end, line));
    kept[kept_count++ % kKept] = line;
  }
  out.flush();
  if (out.failed()) {
    error_line = 0;
    error = "cannot write the expanded trace";
    return false;
  }
  return true;
}

}  // namespace trace
