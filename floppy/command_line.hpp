// A line typed at the prompt, split into its command word and the rest.
#pragma once

#include <cstdint>

namespace floppy {

// The command word and its tail in a typed line: the word ends at a space, a tab or a slash
// (so that ROMWRITE/C is ROMWRITE with the tail /C); the tail is the rest as typed.
struct CommandLine {
  const char* word;
  std::uint16_t word_length;
  const char* tail;
  std::uint16_t tail_length;
};
CommandLine split_command(const char* line, std::uint16_t length);

}  // namespace floppy
