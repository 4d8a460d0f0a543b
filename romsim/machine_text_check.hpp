// A look at the machine file's bytes before the TOML parser sees them, for what no machine file
// holds and the parser does not take safely: a line so long that a key of thousands of parts could
// exhaust the parser's stack, and a byte above 0x7F outside a comment. The parser classifies
// every letter it reads outside a comment with Unicode tables that are undefined for some letters
// above 0x7F (wherever the parser stands: in a key, a value it reads on to report, a string); in a
// comment it only looks for control bytes. So a machine file is ASCII but for its comments, which
// may hold any UTF-8; a string writes another letter as an escape (\u00E9). One more shape the
// parser mishandles whatever its bytes is refused too: a date followed by a blank and a lone digit
// (its look for a time of day then reads on into what follows, a comment included).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace romsim {

// No real machine file comes near this; a key of this many bytes has at most half as many parts.
inline constexpr std::size_t kMachineLineLimit = 4096;

// No real machine file comes near this either (a lab's is 2 KB); a larger one is refused from its
// size before it is read.
inline constexpr std::size_t kMachineFileLimit = 1 << 20;

// A Failure at the line of the first such fault, naming `path`.
void check_machine_text(std::string_view text, const std::filesystem::path& path);

}  // namespace romsim
