#include "host/terminal.hpp"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/console.hpp"
#include "host/files.hpp"
#include "host/stop_signals.hpp"

namespace host {

namespace {

// The progress line's moves, for any terminal that follows the VT100: index (down a line,
// scrolling at the bottom) and reverse index keep the column; save and restore the cursor.
constexpr std::string_view kRoomBelow =
    "\x1b"
    "D"
    "\x1b"
    "M";  // a line below the cursor exists
constexpr std::string_view kToLineBelow =
    "\x1b"
    "7"
    "\x1b"
    "D\r";
constexpr std::string_view kClearToEnd = "\x1b[K";
constexpr std::string_view kBack =
    "\x1b"
    "8";

}  // namespace

Terminal::Terminal(std::string program_name, int key_fd, int screen_fd, int notes_fd)
    : program_name_(std::move(program_name)),
      screen_fd_(screen_fd),
      notes_fd_(notes_fd),
      screen_is_terminal_(::isatty(screen_fd) == 1),
      notes_are_terminal_(::isatty(notes_fd) == 1),
      keyboard_(key_fd) {}

void Terminal::write(std::string_view text) { write_screen(to_dos_text(text)); }

void Terminal::write_screen(std::string_view dos_text) {
  // A terminal shows every byte as the PC's screen would; a pipe or a file gets the bytes as they are.
  // The screen is left in the middle of a line when text follows the last line feed; a carriage
  // return alone only moves the cursor back over it.
  const std::size_t after_feed = dos_text.find_last_of('\n');
  const std::size_t rest_from = after_feed == std::string::npos ? 0 : after_feed + 1;
  if (after_feed != std::string::npos) screen_mid_line_ = false;
  if (dos_text.find_first_not_of('\r', rest_from) != std::string::npos) screen_mid_line_ = true;
  // The program's text goes where its screen had it, not over the progress line.
  const bool redraw = !progress_.empty();
  if (redraw) erase_progress();
  if (screen_is_terminal_) {
    write_all(screen_fd_, to_screen_glyphs(dos_text));
  } else {
    write_all(screen_fd_, dos_text);
  }
  if (redraw) draw_progress();
}

void Terminal::begin_progress() { progress_open_ = notes_are_terminal_; }

void Terminal::show_progress(std::string_view text) {
  const std::string form(text);
  show_progress(std::span<const std::string>(&form, 1));
}

void Terminal::show_progress(std::span<const std::string> forms) {
  if (!progress_open_ || forms.empty()) return;
  const std::string named = program_name_ + ": ";
  std::string line = named + forms.front();
  // A line as wide as the terminal would wrap and leave part of itself behind: the line takes
  // the first form that leaves the last column free.
  winsize size{};
  if (::ioctl(notes_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col) {
    const std::size_t room = size.ws_col - 1u;
    line.clear();
    for (const std::string& form : forms) {
      if (named.size() + form.size() <= room) {
        line = named + form;
        break;
      }
      if (form.size() <= room) {
        line = form;
        break;
      }
    }
    if (line.empty()) line = forms.back().substr(0, room);
  }
  if (line == progress_) return;
  progress_ = std::move(line);
  draw_progress();
}

void Terminal::end_progress() {
  if (!progress_.empty()) erase_progress();
  progress_.clear();
  progress_open_ = false;
}

void Terminal::draw_progress() {
  std::string bytes;
  bytes.append(kRoomBelow).append(kToLineBelow).append(progress_).append(kClearToEnd);
  bytes.append(kBack);
  write_all(notes_fd_, bytes);
}

void Terminal::erase_progress() {
  std::string bytes;
  bytes.append(kToLineBelow).append(kClearToEnd).append(kBack);
  write_all(notes_fd_, bytes);
}

void Terminal::note(std::string_view text) {
  const bool redraw = !progress_.empty();
  if (redraw) erase_progress();
  std::string line = program_name_ + ": " + std::string(text) + "\n";
  // The note begins a line of its own, also when the screen was left in the middle of one.
  if (screen_mid_line_ && notes_are_terminal_) line.insert(0, "\n");
  write_all(notes_fd_, line);
  if (redraw) draw_progress();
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
