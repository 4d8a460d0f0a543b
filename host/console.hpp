// Console output in DOS text mode: every line feed goes out as carriage return + line feed.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string to_dos_text(std::string_view text);

// Writes the text, converted, to the file descriptor at once (no buffering).
void write_dos_text(int fd, std::string_view text);

// ESC [2J ESC [H: clear the screen and home the cursor.
inline constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";

}  // namespace host
