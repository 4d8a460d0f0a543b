/*
 * Passes screen, file and stop-signal calls on to the host helpers, with descriptor 1 as the
 * screen, and ends the run with status 1 when the keyboard input is over.
 */
#include "romsim/terminal_platform.hpp"

#include <cstdio>

#include "host/console.hpp"
#include "host/files.hpp"
#include "host/stop_signals.hpp"

namespace romsim {

void TerminalPlatform::console_write(std::string_view text) { host::write_dos_text(1, text); }

int TerminalPlatform::read_key() {
  const std::optional<int> key = keyboard_.read_key();
  if (key) return *key;
  // Goes to standard error, apart from the screen text on descriptor 1.
  std::fprintf(stderr, "romsim: input ended while waiting for a key\n");
  end_process(1);
}

void TerminalPlatform::clear_screen() { host::write_dos_text(1, host::kClearScreen); }

std::unique_ptr<romwrite::InputFile> TerminalPlatform::open_file_rb(const std::string& name) {
  return host::open_file_rb(name);
}

void TerminalPlatform::hold_stop_signals() { host::hold_stop_signals(); }

}  // namespace romsim
