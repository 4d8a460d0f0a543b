// The BIOS's services the program uses: the video mode and the screen clear (int 10h), a key
// (int 16h) and the PCI BIOS's configuration read (int 1Ah).
#include "dosrun/dos_session.hpp"
#include "dosrun/fault.hpp"

namespace dosrun {
namespace {

constexpr std::uint8_t kTextMode = 0x03;  // 80 x 25 colour text
constexpr std::uint8_t kColumns = 80;
constexpr std::uint8_t kKeepScreen = 0x80;  // AH=00h: bit 7 of the mode leaves the screen as it is

}  // namespace

void DosSession::video_call() {
  switch (high(Reg::eax)) {
    case 0x0F:  // the mode in AL, the columns in AH, the page in BH
      set16(Reg::eax, static_cast<std::uint16_t>(kColumns << 8 | kTextMode));
      cpu_.set(Reg::ebx, cpu_.get(Reg::ebx) & 0xFFFF00FFu);
      return;
    case 0x00:  // set the mode in AL: the screen cleared and the cursor at the top left
      if ((low(Reg::eax) & kKeepScreen) == 0) platform_.clear_screen();
      return;
    default:
      throw ProgramFault("the program called " + call_name(0x10) + " at " + where() +
                         ", which no service answers here");
  }
}

void DosSession::key_call() {
  if (high(Reg::eax) != 0x00)
    throw ProgramFault("the program called " + call_name(0x16) + " at " + where() +
                       ", which no service answers here");
  // The platform gives an extended key as two codes, 0 and the scan code; the BIOS as one
  // answer, AL = 0 and AH = the scan code.
  const int key = platform_.read_key();
  if (key != 0) return set16(Reg::eax, static_cast<std::uint16_t>(key));
  const int scan = platform_.read_key();
  set16(Reg::eax, static_cast<std::uint16_t>(scan << 8));
}

void DosSession::pci_call() {
  if (get16(Reg::eax) != 0xB10A)
    throw ProgramFault("the program called " + call_name(0x1A, true) + " at " + where() +
                       ", which no service answers here");
  // BH bus, BL device and function, DI register; the dword in ECX, the carry flag.
  const romwrite::BiosDword answer =
      platform_.bios_pci_read_config(high(Reg::ebx), low(Reg::ebx), get16(Reg::edi));
  cpu_.set(Reg::ecx, answer.value);
  set16(Reg::eax, static_cast<std::uint16_t>(answer.carry ? 0x8100 : 0x0000));
  cpu_.set_flag(Cpu::kCarryFlag, answer.carry);
}

}  // namespace dosrun
