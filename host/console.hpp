// Console output in DOS text mode: every line feed goes out as carriage return + line feed.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string to_dos_text(std::string_view text);

// Writes the bytes to the file descriptor at once (no buffering); gives up on a closed or broken
// output, or when a signal has ended the run.
void write_all(int fd, std::string_view bytes);

// Writes the text, converted, to the file descriptor at once.
void write_dos_text(int fd, std::string_view text);

// The program's bytes as a PC's text screen shows them, in UTF-8: the glyphs of the PC character
// set (code page 437) for the bytes below 0x20, 0x7F and 0x80 up. CR, LF, BS, BEL and TAB keep
// their effect. For a terminal, so that no byte of the program's output (a file name, say)
// reaches it as a control.
std::string to_screen_glyphs(std::string_view text);

// ESC [2J ESC [H: clear the screen and home the cursor.
inline constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";

}  // namespace host
