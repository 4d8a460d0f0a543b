#include "dos/command_tail.hpp"

#include <algorithm>

namespace dos {

std::vector<std::string> command_words(const CommandTail& tail) {
  std::vector<std::string> words{"ROMWRITE"};
  // The length byte, bounded by the room the prefix has; a carriage return ends the tail early.
  const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(tail[0]), 127);
  std::string word;
  for (std::size_t at = 1; at <= length; ++at) {
    const char c = tail[at];
    if (c == '\r') break;
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace dos
