#include "host/terminal.hpp"

#include <cstdio>
#include <unistd.h>

#include "host/console.hpp"
#include "host/files.hpp"
#include "host/stop_signals.hpp"

namespace host {

Terminal::Terminal(std::string program_name, int key_fd, int screen_fd)
    : program_name_(std::move(program_name)),
      screen_fd_(screen_fd),
      screen_is_terminal_(::isatty(screen_fd) == 1),
      keyboard_(key_fd) {}

void Terminal::write(std::string_view text) {
  // A terminal shows every byte as the PC's screen would; a pipe or a file gets the bytes as they are.
  const std::string dos_text = to_dos_text(text);
  // The screen is left in the middle of a line when text follows the last line feed; a carriage
  // return alone only moves the cursor back over it.
  const std::size_t after_feed = dos_text.find_last_of('\n');
  const std::size_t rest_from = after_feed == std::string::npos ? 0 : after_feed + 1;
  if (after_feed != std::string::npos) screen_mid_line_ = false;
  if (dos_text.find_first_not_of('\r', rest_from) != std::string::npos) screen_mid_line_ = true;
  write_all(screen_fd_, screen_is_terminal_ ? to_screen_glyphs(dos_text) : dos_text);
}

std::optional<int> Terminal::read_key() {
  const std::optional<int> key = keyboard_.read_key();
  if (key) return key;
  if (run_interrupted()) {
    note_interruption();
  } else {
    // The note begins a line of its own, also when the screen was left in the middle of one on
    // the same terminal; elsewhere every line of standard error begins with the front end's name.
    std::fprintf(stderr, "%s%s: input ended while waiting for a key\n",
                 screen_mid_line_ && ::isatty(2) == 1 ? "\n" : "", program_name_.c_str());
  }
  return key;
}

void Terminal::clear_screen() {
  write_dos_text(screen_fd_, kClearScreen);
  screen_mid_line_ = false;  // the cursor is home
}

std::unique_ptr<romwrite::InputFile> Terminal::open_file_rb(const std::string& name) {
  return host::open_file_rb(name);
}

void Terminal::hold_stop_signals() { host::hold_stop_signals(); }

void Terminal::release_stop_signals() { host::release_stop_signals(); }

}  // namespace host
