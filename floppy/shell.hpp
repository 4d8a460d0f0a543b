// The prompt: a line typed at A:\>, split into its command word and the rest, then a command of
// the prompt's own (DIR, CLS, HELP) or an EXE from the floppy run with the rest as its tail.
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

// Lists the floppy's image files: every file but the programs.
void list_image_files();
[[noreturn]] void run_shell();

}  // namespace floppy
