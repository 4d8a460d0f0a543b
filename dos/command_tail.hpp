// The command line of a DOS program: the tail in its program segment prefix, a length byte and
// up to 127 characters ending in a carriage return, as COMMAND.COM leaves it (redirections
// taken out). Words are split at spaces and tabs.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace dos {

using CommandTail = std::array<char, 128>;  // bytes 80h to FFh of the prefix

// Word 0 is "ROMWRITE", the program's name; then the tail's words in order.
std::vector<std::string> command_words(const CommandTail& tail);

}  // namespace dos
