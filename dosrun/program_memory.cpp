/*
 * Builds the memory a DOS program starts with and answers which addresses belong to it.
 * load_program sizes the block, writes the environment, the PSP and the relocated module through
 * the Cpu, and sets the registers; the ProgramMemory it returns carries the block's end.
 * DosSession then tests accesses with holds and within_a_segment. command_tail works earlier and
 * on its own, making the text that load_program expects as its tail.
 */
#include "dosrun/program_memory.hpp"

#include <algorithm>

#include "dosrun/fault.hpp"

namespace dosrun {
namespace {

constexpr std::uint32_t kSegmentBytes = 0x10000;
// The tail starts at 81h and the PSP ends at FFh, which leaves 127 bytes, one of them for the
// closing CR.
constexpr std::size_t kLongestTail = 126;

std::uint32_t linear_of(std::uint16_t segment) { return std::uint32_t{segment} << 4; }

void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The PSP's fields the program may read:
//   00 int 20h    02 the segment after the block    2Ch the environment's segment
//   50 int 21h, retf    5Ch, 6Ch two empty FCBs    80 the tail's length, 81 the tail, CR
std::vector<std::uint8_t> make_psp(std::uint16_t block_end_segment, const std::string& tail) {
  std::vector<std::uint8_t> psp(0x100, 0);
  psp[0x00] = 0xCD;
  psp[0x01] = 0x20;
  put_word(psp, 0x02, block_end_segment);
  put_word(psp, 0x2C, ProgramMemory::kEnvironmentSegment);
  psp[0x50] = 0xCD;
  psp[0x51] = 0x21;
  psp[0x52] = 0xCB;
  // The + 1 skips the FCB's drive byte, which stays 0 for the default drive; the 11 blanks are the
  // name and extension.
  for (const std::size_t fcb : {0x5C, 0x6C}) std::fill_n(psp.begin() + fcb + 1, 11, ' ');
  psp[0x80] = static_cast<std::uint8_t>(tail.size());
  std::copy(tail.begin(), tail.end(), psp.begin() + 0x81);
  psp[0x81 + tail.size()] = '\r';
  return psp;
}

// The environment: one variable, the end of the variables, a count of 1 and the program's path.
std::vector<std::uint8_t> make_environment(const std::string& program_name) {
  // The zeros are added as single characters because a string literal would end at its first one.
  // With the name cut to 64 characters the text takes at most 80 bytes, so the resize below only
  // pads.
  std::string text = std::string("PATH=C:\\") + '\0' + '\0' + '\x01' + '\0' + "C:\\" +
                     program_name.substr(0, 64) + '\0';
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.resize(ProgramMemory::kEnvironmentParagraphs * 16u, 0);
  return bytes;
}

}  // namespace

bool ProgramMemory::holds(std::uint32_t linear, std::uint32_t size) const {
  const std::uint32_t end = linear + size;
  const std::uint32_t environment = linear_of(kEnvironmentSegment);
  // The environment ends at 800h, just where the PSP begins, yet the two are tested apart: a word
  // at 7FFh lies across both and is refused.
  if (linear >= environment && end <= environment + kEnvironmentParagraphs * 16u) return true;
  return linear >= linear_of(kPspSegment) && end <= block_end && end >= linear;
}

bool within_a_segment(const SegmentBases& bases, std::uint32_t linear, std::uint32_t size) {
  return std::any_of(bases.begin(), bases.end(), [&](std::uint32_t base) {
    // The first test keeps the unsigned subtraction from wrapping. With a base of 1000h the last
    // word allowed is at 10FFEh (FFFEh + 2 = 10000h).
    return linear >= base && linear - base + size <= kSegmentBytes;
  });
}

// Each word gets a space before it, the first too, and these count towards the limit: "A" and "BC"
// give " A BC", 5 characters. On a refusal `text` may hold part or all of the words, so look at
// `refused` first.
CommandTail command_tail(const std::vector<std::string>& words) {
  CommandTail tail;
  for (const std::string& word : words) {
    if (word.empty()) {
      tail.refused =
          "an empty word cannot reach a DOS program: DOS splits its command line at spaces";
      return tail;
    }
    for (const char c : word) {
      // Where char is signed, a character from 80h up would be negative and be taken for a control
      // character without this cast.
      const auto b = static_cast<unsigned char>(c);
      if (b <= ' ' || b == 0x7F) {
        tail.refused = "the word \"" + word +
                       "\" holds a space or a control character, which a DOS program's command "
                       "line cannot carry";
        return tail;
      }
    }
    tail.text += " " + word;
  }
  if (tail.text.size() > kLongestTail)
    tail.refused = "the words make a command line of " + std::to_string(tail.text.size()) +
                   " characters; DOS carries at most " + std::to_string(kLongestTail);
  return tail;
}

ProgramMemory load_program(Cpu& cpu, const MzImage& image, const std::string& tail,
                           const std::string& program_name) {
  // Rounded up to whole paragraphs: a module of 33 bytes takes 3.
  const std::uint32_t module_paragraphs =
      static_cast<std::uint32_t>((image.module.size() + 15) / 16);
  const std::uint32_t available = ProgramMemory::kTopSegment - ProgramMemory::kPspSegment;
  // The 10h paragraphs are the PSP's 256 bytes, which share the block with the module.
  const std::uint32_t needed = 0x10 + module_paragraphs + image.min_extra_paragraphs;
  if (needed > available)
    throw ProgramFault("the program needs " + std::to_string(needed * 16 / 1024) +
                       " KB of memory, more than the " + std::to_string(available * 16 / 1024) +
                       " KB DOS has free");
  const std::uint32_t wanted = 0x10 + module_paragraphs + image.max_extra_paragraphs;
  // A maximum of FFFFh takes all the memory available; a maximum below the minimum still gives
  // what is needed.
  const std::uint32_t paragraphs = std::min(available, std::max(needed, wanted));
  ProgramMemory memory;
  memory.block_end = linear_of(ProgramMemory::kPspSegment) + paragraphs * 16;

  cpu.write(linear_of(ProgramMemory::kEnvironmentSegment), make_environment(program_name));
  cpu.write(linear_of(ProgramMemory::kPspSegment),
            make_psp(static_cast<std::uint16_t>(ProgramMemory::kPspSegment + paragraphs), tail));
  // DOS leaves the rest of the block as it was; here it is zeroed, as on a freshly booted PC.
  const std::uint32_t module_at = linear_of(ProgramMemory::kPspSegment) + 0x100;
  // Holds the whole module, because the block is never smaller than `needed`.
  std::vector<std::uint8_t> block(memory.block_end - module_at, 0);
  std::copy(image.module.begin(), image.module.end(), block.begin());
  const auto load_segment = static_cast<std::uint16_t>(ProgramMemory::kPspSegment + 0x10);
  // Segment values in the module count from 0, so each gets the load segment, 0090h, added: 0012h
  // becomes 00A2h. parse_mz_image has checked that both bytes lie in the module.
  for (const MzRelocation& relocation : image.relocations) {
    const std::size_t at = std::size_t{relocation.segment} * 16 + relocation.offset;
    const auto word = static_cast<std::uint16_t>(block[at] | block[at + 1] << 8);
    put_word(block, at, static_cast<std::uint16_t>(word + load_segment));
  }
  cpu.write(module_at, block);

  // The sum is kept to 16 bits, so a header's CS of FFF0h gives 0080h, the PSP's own segment.
  cpu.set(Reg::cs, static_cast<std::uint16_t>(load_segment + image.cs));
  cpu.set(Reg::eip, image.ip);
  cpu.set(Reg::ss, static_cast<std::uint16_t>(load_segment + image.ss));
  cpu.set(Reg::esp, image.sp);
  cpu.set(Reg::ds, ProgramMemory::kPspSegment);
  cpu.set(Reg::es, ProgramMemory::kPspSegment);
  for (const Reg reg : {Reg::eax, Reg::ebx, Reg::ecx, Reg::edx, Reg::esi, Reg::edi, Reg::ebp})
    cpu.set(reg, 0);
  cpu.set(Reg::eflags, 0x0202);  // interrupts enabled, as DOS starts a program
  return memory;
}

}  // namespace dosrun
