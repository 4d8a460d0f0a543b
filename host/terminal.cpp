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
  write_all(screen_fd_, screen_is_terminal_ ? to_screen_glyphs(dos_text) : dos_text);
}

std::optional<int> Terminal::read_key() {
  const std::optional<int> key = keyboard_.read_key();
  if (key) return key;
  if (run_interrupted()) {
    note_interruption();
  } else {
    std::fprintf(stderr, "%s: input ended while waiting for a key\n", program_name_.c_str());
  }
  return key;
}

void Terminal::clear_screen() { write_dos_text(screen_fd_, kClearScreen); }

std::unique_ptr<romwrite::InputFile> Terminal::open_file_rb(const std::string& name) {
  return host::open_file_rb(name);
}

void Terminal::hold_stop_signals() { host::hold_stop_signals(); }

void Terminal::release_stop_signals() { host::release_stop_signals(); }

}  // namespace host
