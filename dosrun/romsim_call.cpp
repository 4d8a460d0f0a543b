// int 2Fh AX=D7xxh: the simulated PC's private call. The program asks whether romsim is there
// (D700h) and then tells it what the native program's platform learns from its hooks: the write
// phase (D701h with DS:SI the 32 KB image as it will be written, D702h at its end), the pauses
// (D703h, ECX passes) and the waits on the refresh toggle (D704h, BL the level, ECX the read
// limit; AL = 1 when the level was seen), so that the simulated clock moves as it does there.
#include "dosrun/dos_session.hpp"
#include "dosrun/fault.hpp"

namespace dosrun {
namespace {

constexpr std::uint16_t kPresentMark = 0x5253;  // "RS"

}  // namespace

void DosSession::romsim_call() {
  switch (get16(Reg::eax)) {
    case 0xD700:
      set_low(Reg::eax, 0xFF);
      set16(Reg::ebx, kPresentMark);
      return;
    case 0xD701: {
      if (writing_)
        throw ProgramFault("the program began a write at " + where() +
                           " while its last one had not ended");
      // The platform holds the image until end_write: the copy is the session's.
      cpu_.read(
          program_bytes(Reg::ds, get16(Reg::esi), romwrite::kImageSize, "int 2Fh AX=D701h's image"),
          write_image_);
      writing_ = true;
      platform_.begin_write(write_image_);
      return;
    }
    case 0xD702:
      if (!writing_)
        throw ProgramFault("the program ended a write it had not begun, at " + where());
      writing_ = false;
      platform_.end_write();
      return;
    case 0xD703: platform_.cpu_pause(cpu_.get(Reg::ecx)); return;
    case 0xD704: {
      const bool seen = platform_.wait_refresh_level(low(Reg::ebx) != 0, cpu_.get(Reg::ecx));
      set_low(Reg::eax, seen ? 1 : 0);
      return;
    }
    default:
      throw ProgramFault("the program called " + call_name(0x2F, true) + " at " + where() +
                         ", which no service answers here");
  }
}

}  // namespace dosrun
