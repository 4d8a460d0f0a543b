// The console half of a platform on the terminal the process was started from: the screen on
// standard output, keys from standard input, files from the working directory, and the stop
// signals held while the flash is written. Any front end gives it to its platform by deriving
// from OnTerminal<ItsPortsPlatform>.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/keyboard.hpp"
#include "src/platform/platform.hpp"

namespace host {

class Terminal {
 public:
  // `program_name` begins the front end's notes on standard error ("NAME: ...").
  explicit Terminal(std::string program_name, int key_fd = 0, int screen_fd = 1);

  // The program's text in DOS text mode, written at once; on a terminal each byte that is no
  // printable ASCII (but CR, LF, BS, BEL, TAB) shows as its glyph of the PC character set.
  void write(std::string_view text);
  // The next key code; nullopt, after a note on standard error, when input has ended or a
  // signal has ended the run.
  std::optional<int> read_key();
  void clear_screen();
  static std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name);
  // The stop signals are the process's: one hold for every terminal.
  static void hold_stop_signals();
  static void release_stop_signals();

  const std::string& program_name() const { return program_name_; }

 private:
  std::string program_name_;
  int screen_fd_;
  bool screen_is_terminal_;
  bool screen_mid_line_ = false;  // the screen's last byte did not end a line
  Keyboard keyboard_;
};

// Base is the platform that gives the ports and the BIOS service; this adds the terminal.
template <typename Base>
class OnTerminal : public Base {
  static_assert(std::is_base_of_v<romwrite::Platform, Base>);

 public:
  template <typename... BaseArgs>
  explicit OnTerminal(std::string program_name, BaseArgs&&... base_args)
      : Base(std::forward<BaseArgs>(base_args)...), terminal_(std::move(program_name)) {}

  void console_write(std::string_view text) override { terminal_.write(text); }
  // When input ends, or a signal ends the run, while the program waits for a key, the run ends
  // with status 1.
  int read_key() override {
    if (const std::optional<int> key = terminal_.read_key()) return *key;
    this->end_process(1);
  }
  void clear_screen() override { terminal_.clear_screen(); }
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
    return Terminal::open_file_rb(name);
  }
  void hold_stop_signals() override { Terminal::hold_stop_signals(); }
  void release_stop_signals() override { Terminal::release_stop_signals(); }

  Terminal& terminal() { return terminal_; }

 private:
  Terminal terminal_;
};

}  // namespace host
