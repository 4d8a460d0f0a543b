#include "harness/run_capture.hpp"

namespace harness {
namespace {

constexpr int kEsc = 27;
constexpr std::string_view kClosingKey = "Press Any KEY to continue...";

bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

void RunCapture::begin_program(int answer_number) {
  *this = RunCapture();
  answer_number_ = answer_number;
}

void RunCapture::on_screen(std::string_view text) {
  screen_.append(text);
  since_key_.append(text);
  if (write_explained_ && on_verdict_ &&
      (text.find(kVerdictWritten) != std::string_view::npos ||
       text.find(kVerdictFailed) != std::string_view::npos))
    std::exchange(on_verdict_, nullptr)();
}

void RunCapture::on_write_explained(std::vector<std::string> failed_attempts,
                                    std::optional<std::uint16_t> window_block) {
  failed_attempts_ = std::move(failed_attempts);
  window_block_ = window_block;
  write_explained_ = true;
}

std::optional<int> RunCapture::answer_key() {
  if (answer_number_ == 0) return std::nullopt;
  const std::string asked = std::exchange(since_key_, std::string());
  if (holds(asked, "(Y/N)?") || holds(asked, "(y/n)?") || holds(asked, "(Y/N)")) return 'N';
  if (holds(asked, "press ESC to quit") && !number_given_) {
    number_given_ = true;
    return '0' + answer_number_;
  }
  return kEsc;
}

std::string RunCapture::verdict() const {
  std::string last;
  std::size_t start = 0;
  while (start <= screen_.size()) {
    std::size_t end = screen_.find_first_of("\r\n", start);
    if (end == std::string::npos) end = screen_.size();
    std::string line = screen_.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) {
      line = line.substr(first, line.find_last_not_of(' ') - first + 1);
      if (line != kClosingKey) last = line;
    }
    start = end + 1;
  }
  return last;
}

bool RunCapture::write_succeeded() const { return write_began_ && verdict() == kVerdictWritten; }

}  // namespace harness
