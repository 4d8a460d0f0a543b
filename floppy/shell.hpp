// The prompt: a line typed at A:\>, then a command of the prompt's own (DIR, CLS, HELP) or an
// EXE from the floppy run with the rest of the line as its tail.
#pragma once

#include <cstdint>

namespace floppy {

// Lists the floppy's image files: every file but the programs.
void list_image_files();
[[noreturn]] void run_shell();

}  // namespace floppy
