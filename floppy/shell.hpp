// The prompt: a line typed at A:\>, then a command of the prompt's own (DIR, CLS, HELP) or an
// EXE from the floppy run with the rest of the line as its tail.
#pragma once

#include <cstdint>

namespace floppy {

// Lists the floppy's image files: every file but the programs.
void list_image_files();
// The prompt, for ever; each command that reads the floppy reads it afresh from `drive`.
[[noreturn]] void run_shell(std::uint8_t drive);

}  // namespace floppy
