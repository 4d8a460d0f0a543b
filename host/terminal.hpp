// The console half of a platform on the terminal the process was started from: the screen on
// standard output, keys from standard input, files from the working directory, and the stop
// signals held while the flash is written (from begin_write to end_write), with a progress line
// on standard error in that time when it is a terminal. Any front end gives it to its platform
// by deriving from OnTerminal<ItsPortsPlatform>.
#pragma once

#include <memory>
#include <optional>
#include <span>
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
  explicit Terminal(std::string program_name, int key_fd = 0, int screen_fd = 1, int notes_fd = 2);

  // The program's text in DOS text mode, written at once; on a terminal each byte that is no
  // printable ASCII (but CR, LF, BS, BEL, TAB) shows as its glyph of the PC character set.
  void write(std::string_view text);
  // Bytes already in DOS text (a DOS program's own output, its line ends CR LF), shown as write
  // shows its converted text.
  void write_screen(std::string_view dos_text);
  // The next key code; nullopt, after a note on standard error, when input has ended or a
  // signal has ended the run.
  std::optional<int> read_key();
  void clear_screen();
  static std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name);
  // The stop signals are the process's: one hold for every terminal.
  static void hold_stop_signals();
  static void release_stop_signals();

  // The write's progress line, "NAME: TEXT", on standard error when that is a terminal (on a
  // pipe or a file nothing): shown from begin_progress to end_progress only, on the line below
  // the cursor, which stays where the program's screen left it; rewritten in place, taken away
  // while the program writes to the screen and drawn again after, erased at the end.
  void begin_progress();
  void show_progress(std::string_view text);
  // The same from forms of the line, the fullest first: the first that fits the terminal's width
  // with "NAME: " before it, else alone; the last one cut to the width when none fits.
  void show_progress(std::span<const std::string> forms);
  void end_progress();
  bool notes_on_terminal() const { return notes_are_terminal_; }
  // One line "NAME: TEXT" on standard error.
  void note(std::string_view text);

  const std::string& program_name() const { return program_name_; }

 private:
  void draw_progress();
  void erase_progress();

  std::string program_name_;
  int screen_fd_;
  int notes_fd_;
  bool screen_is_terminal_;
  bool notes_are_terminal_;
  bool screen_mid_line_ = false;  // the screen's last byte did not end a line
  bool progress_open_ = false;    // between begin_progress and end_progress
  std::string progress_;          // the line on the terminal now; empty: none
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
  // The write and its verification always finish: the stop signals are held until its end.
  void begin_write(const romwrite::ImageBuffer& image) override {
    Terminal::hold_stop_signals();
    terminal_.begin_progress();
    Base::begin_write(image);
  }
  void end_write() override {
    Base::end_write();
    terminal_.end_progress();
    Terminal::release_stop_signals();
  }

  Terminal& terminal() { return terminal_; }

 private:
  Terminal terminal_;
};

}  // namespace host
