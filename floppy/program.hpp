// Running an MZ executable from the floppy: its header checked, its image loaded above the
// kernel with its relocations applied, a program segment prefix with the command tail and an
// environment before it, then the program started; back here when it ends.
#pragma once

#include <cstdint>

#include "floppy/volume.hpp"

namespace floppy {

// Where programs go: from the paragraph after the kernel's segment to the top of memory.
struct ProgramMemory {
  std::uint32_t first;  // linear, the environment's first byte
  std::uint32_t end;    // linear, one past the program's block
};
// The memory of the program running now (for the checks of the buffers it hands to DOS).
const ProgramMemory& program_memory();

struct RunResult {
  bool started;
  std::uint8_t status;  // the program's exit status, when it started
};

// Runs `file` (named `program_name`, e.g. "ROMWRITE.EXE") with the command tail `tail`
// (`tail_length` bytes, at most 126). When it cannot start, the reason is on the screen.
RunResult run_program(const DirEntry& file, const char* program_name, const char* tail,
                      std::uint16_t tail_length);

}  // namespace floppy
