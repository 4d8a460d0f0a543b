// What a front end learns of a program run from its platform's calls, for the log and for the
// unattended run: the program's screen (its verdict is the last line it prints before its
// closing key), whether the write phase began, the watch's explanation of each failed attempt,
// the window the write went to. For an unattended run it also answers the program's keys:
// the adapter's number at the adapter prompt once, ESC there after that (a refusal that lists
// the adapters again), N at every Y/N question (where the program ignores ESC), and ESC at
// "Press Any KEY". Never a Y: nothing the rule does not cover is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/watched_terminal.hpp"

namespace harness {

class RunCapture {
 public:
  // A new program run; `answer_number` 1 to 10 answers its keys for that adapter, 0 leaves the
  // keys to the terminal.
  void begin_program(int answer_number);

  // The program's text, before it reaches the screen: the verdict after a write is kept first,
  // and what on_verdict asked for is done then (once), before the verdict is shown.
  void on_screen(std::string_view text);
  // What is done as the program's verdict after a write is about to be shown: the log entry
  // written then is on the disk before the technician (or a power cut) sees the verdict.
  void on_verdict(std::function<void()> action) { on_verdict_ = std::move(action); }
  void on_write_began() { write_began_ = true; }
  void on_write_explained(std::vector<std::string> failed_attempts,
                          std::optional<std::uint16_t> window_block);
  // The key an unattended run answers; nothing when the terminal gives the keys.
  std::optional<int> answer_key();

  bool write_began() const { return write_began_; }
  const std::vector<std::string>& failed_attempts() const { return failed_attempts_; }
  // The 256-port block of the adapter the write went to.
  std::optional<std::uint16_t> window_block() const { return window_block_; }
  // The program's last line before its closing "Press Any KEY", trimmed; empty when none.
  std::string verdict() const;
  bool write_succeeded() const;

 private:
  std::string screen_;
  std::string since_key_;  // what the program printed since the last key
  int answer_number_ = 0;
  bool number_given_ = false;
  bool write_began_ = false;
  std::vector<std::string> failed_attempts_;
  std::optional<std::uint16_t> window_block_;
  bool write_explained_ = false;
  std::function<void()> on_verdict_;
};

// The verdict the program prints after a write whose verification passed, and after one that
// failed twice.
inline constexpr std::string_view kVerdictWritten = "Write successfully";
inline constexpr std::string_view kVerdictFailed = "Write failure";

// A watched terminal platform that tells a RunCapture of the run and lets it answer the keys.
template <typename Base>
class Captured : public WatchedOnTerminal<Base> {
 public:
  template <typename... BaseArgs>
  explicit Captured(std::string program_name, BaseArgs&&... base_args)
      : WatchedOnTerminal<Base>(std::move(program_name), std::forward<BaseArgs>(base_args)...) {}

  void console_write(std::string_view text) override {
    capture_.on_screen(text);
    WatchedOnTerminal<Base>::console_write(text);
  }
  int read_key() override {
    if (const std::optional<int> key = capture_.answer_key()) return *key;
    return WatchedOnTerminal<Base>::read_key();
  }
  void begin_write(const romwrite::ImageBuffer& image) override {
    capture_.on_write_began();
    WatchedOnTerminal<Base>::begin_write(image);
  }

  RunCapture& capture() { return capture_; }

 protected:
  void on_write_explained(const std::vector<std::string>& failed_attempts) override {
    capture_.on_write_explained(failed_attempts, this->watch().window_block());
    WatchedOnTerminal<Base>::on_write_explained(failed_attempts);
  }

 private:
  RunCapture capture_;
};

}  // namespace harness
