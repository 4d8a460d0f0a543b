// The kernel's start: the console, the interrupt vectors this DOS answers, the floppy's file
// system, then the prompt.
#include <cstdint>

#include "floppy/bios.hpp"
#include "floppy/shell.hpp"
#include "floppy/volume.hpp"

extern "C" void int20_entry();
extern "C" void int21_entry();
extern "C" void iret_entry();
extern "C" [[noreturn]] void kernel_main(std::uint32_t boot_drive);

namespace {

// Pairs the entry's low 16 bits with the kernel's CS, so a handler must lie within the kernel's
// own 64 KB segment.
floppy::Vector vector_of(void (*entry)()) {
  return {static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(entry)),
          floppy::kernel_segment()};
}

}  // namespace

extern "C" void kernel_main(std::uint32_t boot_drive) {
  using namespace floppy;
  // Comes first so that the messages below, a mount failure among them, can also reach the serial
  // port.
  console_init();
  set_vector(0x20, vector_of(int20_entry));
  set_vector(0x21, vector_of(int21_entry));
  set_vector(0x22, vector_of(iret_entry));
  set_vector(0x23, vector_of(iret_entry));
  set_vector(0x24, vector_of(iret_entry));
  set_vector(0x2F, vector_of(iret_entry));
  console_write("\r\nROMWRITE boot floppy: a small DOS for the BIOS flash loader\r\n");
  // The listing and the shell come after a successful mount. On failure the fault stays on the
  // screen until a key is pressed, and restart_pc does not return, so control never falls through
  // to them.
  if (!mount_volume(static_cast<std::uint8_t>(boot_drive))) {
    console_write(last_fault());
    console_write("\r\nPress a key to restart the PC.\r\n");
    read_key();
    restart_pc();
  }
  list_image_files();
  console_write("Type ROMWRITE [filename | /C] [/F] to run it, HELP for the commands.\r\n");
  run_shell(static_cast<std::uint8_t>(boot_drive));
}
