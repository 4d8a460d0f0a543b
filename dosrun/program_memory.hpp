// Where a DOS executable lives in the emulated PC's first megabyte, as DOS would place it: the
// interrupt vectors at 0, its environment block, then its program segment prefix (PSP) and load
// module in one block of memory that reaches at most to 640 KB. The program may touch its
// environment and its block, and each access must also lie within 64 KB of a segment register's
// base: the processor's segment limit, which the emulator does not enforce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dosrun/cpu.hpp"
#include "dosrun/mz_image.hpp"

namespace dosrun {

struct ProgramMemory {
  static constexpr std::uint16_t kEnvironmentSegment = 0x0060;
  static constexpr std::uint16_t kEnvironmentParagraphs = 0x0020;
  static constexpr std::uint16_t kPspSegment = 0x0080;
  static constexpr std::uint16_t kTopSegment = 0xA000;  // 640 KB

  std::uint32_t block_end = 0;  // linear end of the block that begins with the PSP

  // Whether the bytes [linear, linear + size) are the program's own.
  bool holds(std::uint32_t linear, std::uint32_t size) const;
};

// Whether the bytes lie within 64 KB of one of the segment bases.
bool within_a_segment(const SegmentBases& bases, std::uint32_t linear, std::uint32_t size);

// The command tail DOS passes in the PSP (" WORD1 WORD2", at most 126 characters), or, in
// `refused`, why the words cannot reach a DOS program as words: one is empty or holds a space or
// a control character, or together they are too long.
struct CommandTail {
  std::string text;
  std::string refused;  // why the words cannot be passed; empty when they can
};
CommandTail command_tail(const std::vector<std::string>& words);

// Loads the executable as DOS's loader does: the environment block (with the program's name,
// C:\NAME), the PSP with the command tail, the module at the PSP + 10h with its relocations
// applied, the block sized from the header's extra paragraphs, the registers set for its start
// (CS:IP and SS:SP from the header, DS = ES = the PSP). A program that needs more memory than
// there is is a ProgramFault.
ProgramMemory load_program(Cpu& cpu, const MzImage& image, const std::string& tail,
                           const std::string& program_name);

}  // namespace dosrun
